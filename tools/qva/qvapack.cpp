// qvapack: packs a folder into a QVA archive, or one file into an LzBlock.
//   qvapack archive OUT FOLDER [--version N] [--compress] [--code-page P] [--key TEXT] [--second-key]
//   qvapack lzblock OUT IN
#include "tools/qva/qva_writer.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Command line front end to the writer. main picks the command: PackFolder reads the options and
// the files under the folder into memory and hands them to WriteQvaArchive, while lzblock runs one
// file through EncodeLzBlock. The output is opened only after the bytes for it are complete. Exit
// code 2 means a wrong command line, 1 a failed read, listing, packing or write.
bool ReadWhole(const fs::path& path, std::vector<uint8_t>* out)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteWhole(const char* path, const std::vector<uint8_t>& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  return (bool)out;
}

int Usage()
{
  fprintf(stderr, "usage: qvapack archive OUT FOLDER [--version N] [--compress] [--code-page P] [--key TEXT] [--second-key]\n"
                  "       qvapack lzblock OUT IN\n");
  return 2;
}

int PackFolder(const char* out, const char* folder, int argc, char** argv)
{
  QvaWriteOptions options;
  bool compress = false;
  for (int i = 0; i < argc; ++i) {
    // A value is taken as it stands, so "--key --compress" sets the key text to "--compress"; an
    // option left without its value ends in Usage.
    bool hasValue = i + 1 < argc;
    if (!strcmp(argv[i], "--compress")) compress = true;
    else if (!strcmp(argv[i], "--second-key")) options.useSecondKey = true;
    else if (!strcmp(argv[i], "--version") && hasValue) options.version = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--code-page") && hasValue) options.codePage = (uint32_t)atoi(argv[++i]);
    else if (!strcmp(argv[i], "--key") && hasValue) options.keyString = argv[++i];
    else return Usage();
  }
  std::vector<QvaInputFile> files;
  std::error_code error;
  // A folder that cannot be opened sets `error` and gives an empty range, so the loop is skipped
  // and the check below reports it.
  for (const auto& item : fs::recursive_directory_iterator(folder, error)) {
    // Folders reach the archive only through the paths of their files, so an empty one leaves no
    // trace.
    if (!item.is_regular_file()) continue;
    QvaInputFile file;
    file.path = fs::relative(item.path(), folder).generic_string();
    file.compress = compress;
    if (!ReadWhole(item.path(), &file.data)) return fprintf(stderr, "qvapack: cannot read %s\n", file.path.c_str()), 1;
    files.push_back(std::move(file));
  }
  if (error) return fprintf(stderr, "qvapack: cannot list %s\n", folder), 1;
  std::vector<uint8_t> archive = WriteQvaArchive(files, options);
  // Empty can only mean refusal: an archive of no files still has a header and the root's record.
  if (archive.empty()) return fprintf(stderr, "qvapack: the files cannot form an archive of that version\n"), 1;
  return WriteWhole(out, archive) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc >= 4 && !strcmp(argv[1], "archive")) return PackFolder(argv[2], argv[3], argc - 4, argv + 4);
  if (argc == 4 && !strcmp(argv[1], "lzblock")) {
    std::vector<uint8_t> data;
    if (!ReadWhole(argv[3], &data)) return fprintf(stderr, "qvapack: cannot read %s\n", argv[3]), 1;
    return WriteWhole(argv[2], EncodeLzBlock(data.data(), data.size())) ? 0 : 1;
  }
  return Usage();
}
