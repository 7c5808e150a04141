#include "ResourceBundleCheck.h"

#include <QVector>
#include <cstdint>
#include <optional>

namespace Halvex {

namespace {

// Layout of the binary resource format (all numbers big-endian):
//   header  "qres", version, tree offset, data offset, names offset[, flags]
//   node    name offset (4), flags (2), then for a folder child count (4) and
//           index of the first child (4), for a file country (2), language
//           (2) and data offset (4); from version 2 on a modification time (8)
//   name    length in UTF-16 units (2), hash (4), the units
//   data    size (4), the bytes; zlib data starts with its unpacked size (4),
//           zstd data with a frame header that may state it
// Qt reads the root node as a folder whatever its flags say.
constexpr quint16 kCompressedZlib = 0x01;
constexpr quint16 kDirectory = 0x02;
constexpr quint16 kCompressedZstd = 0x04;

class Reader {
 public:
  explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}

  qint64 size() const { return m_bytes.size(); }
  quint8 u8(qint64 offset) const { return quint8(m_bytes[int(offset)]); }
  // Little-endian, as zstd stores its numbers.
  quint64 le(qint64 offset, int length) const {
    quint64 value = 0;
    for (int i = length - 1; i >= 0; --i) {
      value = (value << 8) | u8(offset + i);
    }
    return value;
  }
  bool holds(qint64 offset, qint64 length) const { return offset >= 0 && length >= 0 && offset + length <= size(); }

  quint32 u32(qint64 offset) const { return (quint32(u16(offset)) << 16) | u16(offset + 2); }
  quint16 u16(qint64 offset) const {
    return quint16((quint16(quint8(m_bytes[int(offset)])) << 8) | quint8(m_bytes[int(offset + 1)]));
  }

 private:
  const QByteArray& m_bytes;
};

// The tree of a bundle: where its nodes and names lie, and the size of a
// node (format version 2 on adds a modification time).
struct Tree {
  qint64 nodes;
  qint64 names;
  qint64 nodeSize;
};

Tree treeOf(const Reader& in) { return {in.u32(8), in.u32(16), in.u32(4) >= 2 ? 22 : 14}; }

// The name of a node (UTF-16, big-endian), empty when it lies outside the file.
QString nodeName(const Reader& in, const Tree& tree, qint64 node) {
  const qint64 name = tree.names + in.u32(node);
  if (!in.holds(name, 6)) {
    return {};
  }
  const qint64 length = in.u16(name);
  if (!in.holds(name + 6, length * 2)) {
    return {};
  }
  QString text(int(length), Qt::Uninitialized);
  for (qint64 i = 0; i < length; ++i) {
    text[int(i)] = QChar(in.u16(name + 6 + 2 * i));
  }
  return text;
}

// Indices of the children of a folder node.
std::pair<qint64, qint64> childrenOf(const Reader& in, qint64 node) { return {in.u32(node + 10), in.u32(node + 6)}; }

// The content size a zstd frame header states, or nothing when the frame
// does not state it or the header is cut short.
std::optional<quint64> zstdContentSize(const Reader& in, qint64 block, qint64 length) {
  constexpr quint32 kMagic = 0xFD2FB528;
  if (length < 5 || in.le(block, 4) != kMagic) {
    return std::nullopt;
  }
  const quint8 descriptor = in.u8(block + 4);
  const int sizeFlag = descriptor >> 6;
  const bool singleSegment = descriptor & 0x20;
  const int dictionaryBytes[] = {0, 1, 2, 4};
  const int sizeBytes[] = {singleSegment ? 1 : 0, 2, 4, 8};
  const qint64 field = block + 5 + (singleSegment ? 0 : 1) + dictionaryBytes[descriptor & 0x03];
  const int fieldBytes = sizeBytes[sizeFlag];
  if (fieldBytes == 0 || field + fieldBytes > block + length) {
    return std::nullopt;
  }
  return in.le(field, fieldBytes) + (fieldBytes == 2 ? 256 : 0);
}

// What an entry takes once Qt has unpacked it, or nothing when it cannot say.
std::optional<quint64> unpackedSize(const Reader& in, quint16 flags, qint64 block, qint64 length) {
  if (flags & kCompressedZstd) {
    return zstdContentSize(in, block, length);
  }
  if (flags & kCompressedZlib) {
    return length < 4 ? std::nullopt : std::optional<quint64>(in.u32(block));
  }
  return quint64(length);
}

}  // namespace

QStringList resourceBundleProductFolders(const QByteArray& bytes) {
  const Reader in(bytes);
  const Tree tree = treeOf(in);
  const auto node = [&](qint64 index) { return tree.nodes + index * tree.nodeSize; };
  const auto isFolder = [&](qint64 index) { return (in.u16(node(index) + 4) & kDirectory) != 0; };
  QStringList folders;
  const auto [first, count] = childrenOf(in, node(0));
  for (qint64 folder = first; folder < first + count; ++folder) {
    if (!isFolder(folder)) {
      continue;
    }
    const auto [firstFile, files] = childrenOf(in, node(folder));
    for (qint64 file = firstFile; file < firstFile + files; ++file) {
      if (!isFolder(file) && nodeName(in, tree, node(file)) == QLatin1String("algorithm.json")) {
        folders.append(nodeName(in, tree, node(folder)));
        break;
      }
    }
  }
  return folders;
}

QString resourceBundleDefect(const QByteArray& bytes) {
  const Reader in(bytes);
  if (!in.holds(0, 20) || !bytes.startsWith("qres")) {
    return QStringLiteral("not a binary resource file");
  }
  const quint32 version = in.u32(4);
  if (version < 1 || version > 3) {
    return QString("unsupported resource format version %1").arg(version);
  }
  if (version >= 3 && !in.holds(0, 24)) {
    return QStringLiteral("header cut short");
  }
  const auto [tree, names, nodeSize] = treeOf(in);
  const qint64 data = in.u32(12);
  if (!in.holds(tree, nodeSize) || !in.holds(data, 0) || !in.holds(names, 0)) {
    return QStringLiteral("section offsets outside the file");
  }
  const qint64 nodeCount = (in.size() - tree) / nodeSize;
  if (!(in.u16(tree + 4) & kDirectory)) {
    return QStringLiteral("root of the resource tree is not a folder");
  }
  quint64 unpackedTotal = 0;

  // Children always follow their folder, so walking forward cannot loop.
  QVector<qint64> pending{0};
  qint64 visited = 0;
  while (!pending.isEmpty()) {
    const qint64 index = pending.takeLast();
    if (++visited > nodeCount) {
      return QStringLiteral("resource tree larger than the file");
    }
    const qint64 node = tree + index * nodeSize;
    if (index >= nodeCount || !in.holds(node, nodeSize)) {
      return QString("node %1 outside the file").arg(index);
    }
    if (index != 0) {
      const qint64 name = names + in.u32(node);
      if (!in.holds(name, 6) || !in.holds(name + 6, qint64(in.u16(name)) * 2)) {
        return QString("name of node %1 outside the file").arg(index);
      }
      // A folder named "", "." or ".." would be its own parent or
      // grandparent to whoever walks the tree by path.
      const QString entry = nodeName(in, {tree, names, nodeSize}, node);
      if (entry.isEmpty() || entry == QLatin1String(".") || entry == QLatin1String("..") ||
          entry.contains(QLatin1Char('/'))) {
        return QString("name of node %1 is no file name").arg(index);
      }
    }
    const quint16 flags = in.u16(node + 4);
    if (flags & kDirectory) {
      const qint64 count = in.u32(node + 6);
      const qint64 first = in.u32(node + 10);
      if (count > 0 && (first <= index || first + count > nodeCount)) {
        return QString("children of node %1 misplaced").arg(index);
      }
      for (qint64 child = first; child < first + count; ++child) {
        pending.append(child);
      }
      continue;
    }
    const qint64 block = data + in.u32(node + 10);
    if (!in.holds(block, 4)) {
      return QString("data of node %1 outside the file").arg(index);
    }
    const qint64 length = in.u32(block);
    if (!in.holds(block + 4, length)) {
      return QString("data of node %1 cut short").arg(index);
    }
    const std::optional<quint64> unpacked = unpackedSize(in, flags, block + 4, length);
    if (!unpacked) {
      return QString("data of node %1 does not state its unpacked size").arg(index);
    }
    if (*unpacked > kMaxBundleEntryBytes) {
      return QString("data of node %1 unpacks to %2 bytes, more than the %3 a bundle entry may hold")
          .arg(index)
          .arg(*unpacked)
          .arg(kMaxBundleEntryBytes);
    }
    unpackedTotal += *unpacked;
    if (unpackedTotal > kMaxBundleBytes) {
      return QString("bundle unpacks to more than %1 bytes").arg(kMaxBundleBytes);
    }
  }
  return {};
}

}  // namespace Halvex
