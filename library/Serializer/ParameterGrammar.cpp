// The ".par" grammar and the parser built on it. Spirit Qi is slow to
// compile, so the whole grammar lives in this one file.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/fusion/include/adapt_struct.hpp>
#include <boost/fusion/include/std_pair.hpp>
#include <boost/spirit/include/classic_position_iterator.hpp>
#include <boost/spirit/include/qi.hpp>
#include <boost/throw_exception.hpp>
#include <boost/variant.hpp>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/ParameterBuilder.h"
#include "Core/Schema.h"
#include "Serializer/ParameterFile.h"

namespace Halvex::Corvane::Parameters {

template <typename T>
using Matrix = std::vector<std::vector<T>>;

// One value: rows of a single element kind.
using Value =
    boost::variant<Matrix<float>, Matrix<double>, Matrix<std::string>, Matrix<bool>, Matrix<int32_t>, Matrix<uint32_t>>;
using Assignment = std::pair<std::string, Value>;

struct section {
  std::string name;
  std::vector<Assignment> pairs;
};

}  // namespace Halvex::Corvane::Parameters

BOOST_FUSION_ADAPT_STRUCT(Halvex::Corvane::Parameters::section, name, pairs)

namespace Halvex::Corvane::Parameter {
namespace {

namespace qi = boost::spirit::qi;
using namespace Parameters;

// Counts lines and columns (tab stops every 4 columns) for syntax errors.
using Iterator = boost::spirit::classic::position_iterator2<std::string::const_iterator>;

template <typename T>
using StrictReal = qi::real_parser<T, qi::strict_real_policies<T>>;

// No implicit skipping: blanks and comments are allowed exactly where ws_ stands.
struct ParameterGrammar : qi::grammar<Iterator, std::vector<section>()> {
  ParameterGrammar() : ParameterGrammar::base_type(sections_, "section") {
    using qi::attr;
    using qi::char_;
    using qi::hold;
    using qi::lit;
    using qi::repeat;

    // Comments do not call back into ws_: that recursion would grow the stack
    // with every consecutive comment line.
    comment_ = '#' >> *(char_ - '\n');
    ws_ = *(char_(" \t\r\n") | comment_);

    key_ = +char_("a-zA-Z0-9_.");

    bval_ = (lit("true") >> attr(true) | lit("True") >> attr(true) | lit("false") >> attr(false) |
             lit("False") >> attr(false)) >>
            ws_;
    dval_ = StrictReal<double>() >> lit('d') >> ws_;
    fval_ = StrictReal<float>() >> ws_;
    uval_ = lit("0x") >> qi::uint_parser<uint32_t, 16>() >> ws_;
    ival_ = qi::int_parser<int32_t, 10>() >> ws_;
    quoted_ = '"' >> *(char_ - '"') >> '"';
    bare_ = char_("a-zA-Z\\${}") >> *char_("a-zA-Z0-9_\\${}");
    sval_ = (quoted_ | bare_) >> ws_;
    // Inside braces a bare word ends before "}", so {a, b} holds a and b.
    bareInBraces_ = char_("a-zA-Z\\${") >> *char_("a-zA-Z0-9_\\${");
    svalInBraces_ = (quoted_ | bareInBraces_) >> ws_;

    // hold[] drops the elements of a brace vector that failed half way, so a
    // following single value starts from an empty row.
    separator_ = ',' >> ws_;
    bvec_ = hold['{' >> ws_ >> (bval_ % separator_) >> '}' >> ws_] | repeat(1)[bval_];
    dvec_ = hold['{' >> ws_ >> (dval_ % separator_) >> '}' >> ws_] | repeat(1)[dval_];
    fvec_ = hold['{' >> ws_ >> (fval_ % separator_) >> '}' >> ws_] | repeat(1)[fval_];
    uvec_ = hold['{' >> ws_ >> (uval_ % separator_) >> '}' >> ws_] | repeat(1)[uval_];
    ivec_ = hold['{' >> ws_ >> (ival_ % separator_) >> '}' >> ws_] | repeat(1)[ival_];
    svec_ = hold['{' >> ws_ >> (svalInBraces_ % separator_) >> '}' >> ws_] | repeat(1)[sval_];

    bmat_ = bvec_ % separator_;
    dmat_ = dvec_ % separator_;
    fmat_ = fvec_ % separator_;
    umat_ = uvec_ % separator_;
    imat_ = ivec_ % separator_;
    smat_ = svec_ % separator_;

    // The first kind that matches is taken; its value must then end with ";".
    value_ = (bmat_ | dmat_ | fmat_ | umat_ | imat_ | smat_) >> ';' >> ws_;
    pair_ = key_ >> ws_ >> '=' >> ws_ >> value_;
    section_ = '[' >> key_ >> ']' >> ws_ >> *pair_;
    sections_ = ws_ >> +section_;
  }

  qi::rule<Iterator> ws_, comment_, separator_;
  qi::rule<Iterator, std::string()> key_, quoted_, bare_, sval_, bareInBraces_, svalInBraces_;
  qi::rule<Iterator, bool()> bval_;
  qi::rule<Iterator, double()> dval_;
  qi::rule<Iterator, float()> fval_;
  qi::rule<Iterator, uint32_t()> uval_;
  qi::rule<Iterator, int32_t()> ival_;
  qi::rule<Iterator, std::vector<bool>()> bvec_;
  qi::rule<Iterator, std::vector<double>()> dvec_;
  qi::rule<Iterator, std::vector<float>()> fvec_;
  qi::rule<Iterator, std::vector<uint32_t>()> uvec_;
  qi::rule<Iterator, std::vector<int32_t>()> ivec_;
  qi::rule<Iterator, std::vector<std::string>()> svec_;
  qi::rule<Iterator, Matrix<bool>()> bmat_;
  qi::rule<Iterator, Matrix<double>()> dmat_;
  qi::rule<Iterator, Matrix<float>()> fmat_;
  qi::rule<Iterator, Matrix<uint32_t>()> umat_;
  qi::rule<Iterator, Matrix<int32_t>()> imat_;
  qi::rule<Iterator, Matrix<std::string>()> smat_;
  qi::rule<Iterator, Value()> value_;
  qi::rule<Iterator, Assignment()> pair_;
  qi::rule<Iterator, section()> section_;
  qi::rule<Iterator, std::vector<section>()> sections_;
};

[[noreturn]] void ThrowSyntaxError(const Iterator& where) {
  const auto& position = where.get_position();
  const std::string message = "syntax error in line " + std::to_string(position.line) + ":" +
                              std::to_string(position.column) + "\n" + where.get_currentline() + "\n" +
                              std::string(position.column - 1, ' ') + "^- here";
  BOOST_THROW_EXCEPTION(FlowConfigurationError(message));
}

struct VariantArrayWriter : boost::static_visitor<flatbuffers::Offset<Serialization::VariantArray>> {
  explicit VariantArrayWriter(flatbuffers::FlatBufferBuilder& builder) : fbb(builder) {}
  template <typename T>
  flatbuffers::Offset<Serialization::VariantArray> operator()(Matrix<T>& rows) const {
    return ParameterBuilder(fbb).CreateVariant2DArray<T>(std::move(rows));
  }
  flatbuffers::FlatBufferBuilder& fbb;
};

// Sorted by key hash; stable, so repeated names stay in file order.
template <typename T, typename Name>
void SortByHash(std::vector<T>& items, Name name) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return Fnv1a(name(a)) < Fnv1a(name(b)); });
}

}  // namespace

void ParseParameters(std::vector<uint8_t>& output, const std::string& text) {
  Iterator first(text.begin(), text.end());
  first.set_tabchars(4);
  const Iterator last;
  const ParameterGrammar grammar;
  std::vector<section> sections;
  if (!qi::parse(first, last, grammar, sections)) {
    BOOST_THROW_EXCEPTION(FlowConfigurationError("parfile parse not ok"));
  }
  if (first != last) {
    ThrowSyntaxError(first);
  }

  SortByHash(sections, [](const section& s) -> const std::string& { return s.name; });
  flatbuffers::FlatBufferBuilder fbb(32768);
  std::vector<flatbuffers::Offset<Serialization::ParameterSection>> sectionOffsets;
  sectionOffsets.reserve(sections.size());
  for (auto& parsed : sections) {
    SortByHash(parsed.pairs, [](const Assignment& a) -> const std::string& { return a.first; });
    std::vector<flatbuffers::Offset<Serialization::Parameter>> parameters;
    parameters.reserve(parsed.pairs.size());
    for (auto& [key, value] : parsed.pairs) {
      const auto array = boost::apply_visitor(VariantArrayWriter(fbb), value);
      parameters.push_back(Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, Fnv1a(key), array));
    }
    sectionOffsets.push_back(Serialization::CreateParameterSectionDirect(fbb, Fnv1a(parsed.name), &parameters));
  }
  Serialization::FinishSizePrefixed(fbb, Serialization::CreateParameterSetDirect(fbb, &sectionOffsets, 0));
  output.insert(output.end(), fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

}  // namespace Halvex::Corvane::Parameter
