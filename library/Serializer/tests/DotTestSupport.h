/*
 * Splits DOT text into tokens first, then reads them by recursive descent into plain maps and a
 * list of edges. Blanks and quotes are gone after the first step, so layout cannot affect a
 * comparison. The reader expects a digraph with a name and a semicolon after each statement except
 * a subgraph, and throws std::runtime_error on any other shape it meets.
 */
#pragma once
// A small reader of the DOT files the converter writes, so tests compare
// graph names, attributes, clusters and edges rather than whitespace.
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Halvex::Corvane {

struct DotGraph {
  using Attributes = std::map<std::string, std::string>;
  struct Cluster {
    Attributes attributes;
    // Names of the nodes declared directly in this cluster; their attributes are in the nodes map
    // of the graph.
    std::set<std::string> nodes;
  };
  std::string name;
  Attributes graphAttributes;
  Attributes nodeDefaults;
  std::map<std::string, Cluster> clusters;
  std::map<std::string, Attributes> nodes;
  // Kept in the order of the text, with repeated edges kept too, whether they stand in a cluster
  // or outside.
  std::vector<std::pair<std::string, std::string>> edges;
};

class DotReader {
 public:
  // Reading stops at the brace that closes the graph; tokens after it are not looked at.
  static DotGraph Read(const std::string& text) {
    DotReader reader(text);
    DotGraph graph;
    reader.Expect("digraph");
    graph.name = reader.Next();
    reader.Expect("{");
    reader.Body(graph, nullptr);
    return graph;
  }

 private:
  explicit DotReader(const std::string& text) { Tokenize(text); }

  void Tokenize(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '"') {
        std::string value;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          // A backslash is dropped only in front of a quote, so \" gives a quote inside the value,
          // while \n stays as two characters.
          if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            ++i;
          }
          value += text[i];
        }
        ++i;
        tokens_.push_back(value);
      } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '>') {
        tokens_.push_back("->");
        i += 2;
      } else if (std::string("[]{};,=").find(c) != std::string::npos) {
        tokens_.push_back(std::string(1, c));
        ++i;
      } else {
        std::string word;
        // The character that led here passes this test, so a word has at least one character and
        // the outer loop moves on. An arrow is split off only at the start of a token: a -> b
        // gives three tokens.
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
               std::string("[]{};,=\"").find(text[i]) == std::string::npos) {
          word += text[i++];
        }
        tokens_.push_back(word);
      }
    }
  }

  std::string Next() {
    if (position_ >= tokens_.size()) {
      throw std::runtime_error("unexpected end of DOT text");
    }
    return tokens_[position_++];
  }
  // Gives an empty text at the end instead of throwing. Loops that wait for a closing token then
  // run on into Next, which throws, so cut-off text cannot loop forever.
  std::string Peek() const { return position_ < tokens_.size() ? tokens_[position_] : std::string(); }
  void Expect(const std::string& token) {
    const std::string got = Next();
    if (got != token) {
      throw std::runtime_error("expected " + token + ", got " + got);
    }
  }

  DotGraph::Attributes AttributeList() {
    DotGraph::Attributes attributes;
    Expect("[");
    while (Peek() != "]") {
      const std::string key = Next();
      Expect("=");
      attributes[key] = Next();
      // The comma is optional, and a key given twice keeps its last value.
      if (Peek() == ",") {
        Next();
      }
    }
    Expect("]");
    return attributes;
  }

  // Reads statements up to and including the closing brace. cluster is null at the top level,
  // otherwise the cluster that collects the nodes; edges and node attributes go to the graph in
  // both cases.
  void Body(DotGraph& graph, DotGraph::Cluster* cluster) {
    while (Peek() != "}") {
      const std::string first = Next();
      if (first == "graph" || first == "node" || first == "edge") {
        // The list is read in each case to move past it, though edge defaults and the node
        // defaults of a cluster are then dropped.
        auto attributes = AttributeList();
        if (first == "graph") {
          (cluster ? cluster->attributes : graph.graphAttributes) = attributes;
        } else if (first == "node" && !cluster) {
          graph.nodeDefaults = attributes;
        }
      } else if (first == "subgraph") {
        const std::string name = Next();
        Expect("{");
        // References into a std::map survive later insertions, so this cluster stays valid while
        // nested ones are added.
        Body(graph, &graph.clusters[name]);
        // A subgraph ends with its brace, so the semicolon check below is skipped.
        continue;
      } else if (Peek() == "->") {
        Next();
        graph.edges.emplace_back(first, Next());
        if (Peek() == "[") {
          // Read to reach the semicolon; edge attributes are not kept.
          AttributeList();
        }
      } else {
        graph.nodes[first] = Peek() == "[" ? AttributeList() : DotGraph::Attributes{};
        if (cluster) {
          cluster->nodes.insert(first);
        }
      }
      Expect(";");
    }
    Expect("}");
  }

  std::vector<std::string> tokens_;
  std::size_t position_ = 0;
};

}  // namespace Halvex::Corvane
