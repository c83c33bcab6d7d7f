// QVA writer: header, data area, then the table block (names, file table, directory table).
#include "tools/qva/qva_writer.h"
#include "core/qva_format.h"
#include <map>
#include <memory>

namespace {

// Builds a QVA archive in memory. AddToTree sorts the input paths into a tree, LayOutTree gives
// every folder a record and every node but the root an entry in a Layout's buffers, and WriteEntry
// then fills the entries in, appending names and stored data as it goes. WriteQvaArchive joins the
// buffers behind a header and XORs the result with the key. Nodes keep pointers to the caller's
// files, which must outlive the tree.
struct TreeNode {
  std::string name;
  const QvaInputFile* file = nullptr;  // NULL for a folder
  std::vector<std::unique_ptr<TreeNode>> children;
  uint32_t entryOffset = 0;   // in the file table
  uint32_t recordOffset = 0;  // in the directory table (folders)
};

// Splits at separators; a double-byte character whose second byte is 0x5C splits nothing.
std::vector<std::string> SplitPath(const std::string& path, int charSet)
{
  // A part may come out empty: "a//b" gives "a", "" and "b", and "a/" ends with an empty part.
  // AddToTree refuses such paths.
  std::vector<std::string> parts;
  qva::NameKey key;
  const char* p = path.c_str();
  for (;;) {
    size_t length = qva::MakeNameKey(p, charSet, &key);
    parts.emplace_back(p, length);
    if (!p[length]) return parts;
    p += length + 1;
  }
}

TreeNode* ChildNamed(TreeNode* folder, const std::string& name, int charSet)
{
  // Names are matched by their keys, not byte for byte, so two spellings with equal key words
  // share one node, which keeps the spelling that came first.
  qva::NameKey wanted, have;
  qva::MakeNameKey(name.c_str(), charSet, &wanted);
  for (auto& child : folder->children) {
    qva::MakeNameKey(child->name.c_str(), charSet, &have);
    if (have.wordCount == wanted.wordCount && !memcmp(have.words, wanted.words, 4u * have.wordCount))
      return child.get();
  }
  folder->children.push_back(std::make_unique<TreeNode>());
  folder->children.back()->name = name;
  return folder->children.back().get();
}

bool AddToTree(TreeNode* root, const QvaInputFile& file, int charSet)
{
  std::vector<std::string> parts = SplitPath(file.path, charSet);
  TreeNode* node = root;
  for (const std::string& part : parts) {
    if (part.empty() || part.size() > (size_t)qva::kMaxNameBytes) return false;
    node = ChildNamed(node, part, charSet);
    // This also refuses the same path given twice: the second time, the last part finds a node
    // that already holds a file.
    if (node->file) return false;  // a file cannot also be a folder
  }
  if (!node->children.empty()) return false;
  node->file = &file;
  return true;
}

// Offsets kept in the entries and records count from the start of their own buffer, so each buffer
// can grow before the final positions are known.
struct Layout {
  int version;
  int charSet;
  std::vector<uint8_t> names, files, dirs, data;
  struct StoredFile {
    uint32_t offset, storedSize, size;
  };
  std::vector<StoredFile> stored;  // what version 5 scrambles file by file
};

// Appends the word count, checksum, key words and the name with its closing zero, and returns
// where they start. A name used in two folders is written twice.
uint32_t AddName(Layout& layout, const std::string& name)
{
  qva::NameKey key;
  qva::MakeNameKey(name.c_str(), layout.charSet, &key);
  uint32_t offset = (uint32_t)layout.names.size();
  layout.names.resize(offset + qva::kNameHeader + 4u * key.wordCount);
  qva::WriteU16(&layout.names[offset], key.wordCount);
  qva::WriteU16(&layout.names[offset + 2], key.checksum);
  memcpy(&layout.names[offset + qva::kNameHeader], key.words, 4u * key.wordCount);
  layout.names.insert(layout.names.end(), name.begin(), name.end());
  layout.names.push_back(0);
  return offset;
}

void WriteEntry(Layout& layout, TreeNode* node)
{
  // Stays valid through the whole method: AddName grows only the names, and the file table got its
  // full size in LayOutTree.
  uint8_t* e = &layout.files[node->entryOffset];
  qva::WriteU32(e + qva::kEntryName, AddName(layout, node->name));
  if (!node->file) {
    qva::WriteU32(e + qva::kEntryAttributes, qva::kDirectoryAttribute);
    qva::WriteU32(e + qva::kEntryData, node->recordOffset);
    if (layout.version >= 2) qva::WriteU32(e + qva::kEntryStoredSize, qva::kStoredPlain);
    return;
  }
  const QvaInputFile& file = *node->file;
  qva::WriteU32(e + qva::kEntryAttributes, 0x20);
  for (int at : {qva::kEntryCreationTime, qva::kEntryAccessTime, qva::kEntryWriteTime}) {
    uint64_t time = at == qva::kEntryCreationTime ? file.creationTime : file.writeTime;
    qva::WriteU32(e + at, (uint32_t)time);
    qva::WriteU32(e + at + 4, (uint32_t)(time >> 32));
  }
  std::vector<uint8_t> stored = file.data;
  // Version 1 entries get no stored size to mark a block, so there the flag is ignored. Later
  // versions keep the block even when it is larger than the data.
  bool compress = file.compress && layout.version >= 2;
  if (compress) stored = EncodeLzBlock(file.data.data(), file.data.size());
  qva::WriteU32(e + qva::kEntryData, (uint32_t)layout.data.size());
  qva::WriteU32(e + qva::kEntrySize, (uint32_t)file.data.size());
  if (layout.version >= 2) qva::WriteU32(e + qva::kEntryStoredSize, compress ? (uint32_t)stored.size() : qva::kStoredPlain);
  layout.stored.push_back({(uint32_t)layout.data.size(), (uint32_t)stored.size(), (uint32_t)file.data.size()});
  layout.data.insert(layout.data.end(), stored.begin(), stored.end());
}

// Folders breadth first: each folder's entries lie together and its record points at them.
void LayOutTree(Layout& layout, TreeNode* root)
{
  int entrySize = qva::FileEntrySize(layout.version);
  std::vector<TreeNode*> queue{root};
  std::map<TreeNode*, uint32_t> parentRecord{{root, qva::kNoParent}};
  // The queue grows while it is walked, hence the index: push_back may move the vector's storage.
  for (size_t i = 0; i < queue.size(); ++i) {
    TreeNode* folder = queue[i];
    folder->recordOffset = (uint32_t)layout.dirs.size();
    layout.dirs.resize(layout.dirs.size() + qva::kDirRecordSize);
    uint8_t* record = &layout.dirs[folder->recordOffset];
    qva::WriteU32(record + qva::kDirUnused, folder->entryOffset);
    qva::WriteU32(record + qva::kDirParent, parentRecord[folder]);
    qva::WriteU32(record + qva::kDirCount, (uint32_t)folder->children.size());
    // The children's entries begin at the table's present end. If the root holds a folder and a
    // file, they take entries 0 and 1, and the folder's own children start at entry 2.
    qva::WriteU32(record + qva::kDirFirstEntry, (uint32_t)layout.files.size());
    for (auto& child : folder->children) {
      child->entryOffset = (uint32_t)layout.files.size();
      layout.files.resize(layout.files.size() + entrySize);
      if (!child->file) {
        queue.push_back(child.get());
        parentRecord[child.get()] = folder->recordOffset;
      }
    }
  }
  // A second pass, because a folder's entry needs its record offset, known only once the queue has
  // reached that folder.
  for (TreeNode* folder : queue)
    for (auto& child : folder->children) WriteEntry(layout, child.get());
}

// XOR with the repeating key, begun at `position`; a second run with the same arguments restores
// the bytes.
void Scramble(uint8_t* bytes, size_t count, uint32_t position, const uint8_t* key)
{
  for (size_t i = 0; i < count; ++i) bytes[i] ^= key[(position + i) % qva::kKeySize];
}

}  // namespace

std::vector<uint8_t> WriteQvaArchive(const std::vector<QvaInputFile>& files, const QvaWriteOptions& options)
{
  if (options.version < 1 || options.version > qva::kMaxVersion) return {};
  Layout layout;
  layout.version = options.version;
  layout.charSet = options.version >= 4 ? qva::CharSetOfCodePage(options.codePage) : 0;
  TreeNode root;
  for (const QvaInputFile& file : files)
    if (!AddToTree(&root, file, layout.charSet)) return {};
  LayOutTree(layout, &root);

  uint32_t headerSize = (uint32_t)qva::HeaderSize(options.version);
  uint32_t tableSize = (uint32_t)(layout.names.size() + layout.files.size() + layout.dirs.size());
  uint32_t tableStart = headerSize + (uint32_t)layout.data.size();
  std::vector<uint8_t> out(headerSize);
  out[0] = qva::kMagic0;
  out[1] = qva::kMagic1;
  qva::WriteU16(&out[qva::kHeaderVersion], (uint16_t)options.version);
  qva::WriteU32(&out[qva::kHeaderTableSize], tableSize);
  qva::WriteU32(&out[qva::kHeaderDataStart], headerSize);
  qva::WriteU32(&out[qva::kHeaderTableStart], tableStart);
  // The two table offsets count from the start of the table block, not of the file: with 40 bytes
  // of names and 100 of entries they are 40 and 140.
  qva::WriteU32(&out[qva::kHeaderFileTable], (uint32_t)layout.names.size());
  qva::WriteU32(&out[qva::kHeaderDirTable], (uint32_t)(layout.names.size() + layout.files.size()));
  if (options.version >= 4) qva::WriteU32(&out[qva::kHeaderCodePage], options.codePage);
  out.insert(out.end(), layout.data.begin(), layout.data.end());
  for (const auto* part : {&layout.names, &layout.files, &layout.dirs}) out.insert(out.end(), part->begin(), part->end());

  uint8_t key[qva::kKeySize];
  if (options.useSecondKey) memcpy(key, qva::kSecondKey, sizeof key);
  else qva::DeriveKey(options.keyString.c_str(), key);
  if (options.version < 5) {
    Scramble(out.data(), out.size(), 0, key);
    return out;
  }
  // Version 5 starts the key anew for the header, the table block and each file. A file's start
  // comes from its unpacked size, while the stored size sets how many bytes are changed.
  Scramble(out.data(), headerSize, 0, key);
  Scramble(&out[tableStart], tableSize, 0, key);
  for (const Layout::StoredFile& file : layout.stored)
    Scramble(&out[headerSize + file.offset], file.storedSize, qva::DataKeyStart(file.size), key);
  return out;
}
