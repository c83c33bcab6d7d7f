// shaderpack: assembles the shader sources a manifest lists and packs the bytecode into one
// LzBlock, written as a C++ source that the program compiles in. Runs under Wine at build
// time: the platform's shader assembler turns vs_2_0/ps_2_0 text into bytecode.
//   shaderpack MANIFEST OUT.cpp SYMBOL
// Manifest lines ('#' starts a comment):
//   archive | table                  what the block holds: a QVA archive or the 256-entry code table
//   file NAME SOURCE [M=a-b ...]     (archive) one file per combination of the macro ranges;
//                                    {M} in NAME becomes the macro's value
//   entry INDEX SOURCE [M=v ...]     (table) the code of one table entry
#include "tools/qva/qva_writer.h"
#include <windows.h>
#include <d3dcommon.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns a manifest into one compressed block inside a C++ source. ReadManifest expands its lines
// into a flat list of jobs, Assemble makes the bytecode of each, and main packs the codes as a
// table or an archive before EncodeLzBlock and WriteSource finish the output. jobs[i] and codes[i]
// belong together throughout. LoadAssembler must have set g_assemble before the first Assemble.
// Any failure before WriteSource leaves the output file untouched.
typedef HRESULT(WINAPI* AssembleCall)(const void* source, SIZE_T size, const char* name, const D3D_SHADER_MACRO* defines,
                                      ID3DInclude* include, UINT flags, ID3DBlob** code, ID3DBlob** errors);

struct Macro {
  std::string name;
  int first, last;
};

struct Job {
  std::string name;    // archive file name, or the table index
  std::string source;
  std::vector<std::pair<std::string, std::string>> defines;
};

// The header is one 16-bit size for each entry: 256 * 2 = 512 bytes.
enum { kTableEntries = 256, kTableHeader = 512 };

AssembleCall g_assemble;

bool ReadText(const std::string& path, std::string* out)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The assembler comes from the system directory by full path, the newest version first.
bool LoadAssembler()
{
  char folder[MAX_PATH];
  UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  // A length of MAX_PATH or more means the buffer was too small. The 32 characters held back leave
  // room for the DLL's name, 19 with its backslash.
  if (length == 0 || length >= MAX_PATH - 32) return false;
  for (const char* dll : {"\\d3dcompiler_47.dll", "\\d3dcompiler_43.dll"}) {
    HMODULE module = LoadLibraryA((std::string(folder) + dll).c_str());
    // A missing DLL, or one without the export, passes the turn to the next name. The module found
    // stays loaded, since g_assemble points into it.
    if (!module) continue;
    g_assemble = (AssembleCall)(void*)GetProcAddress(module, "D3DAssemble");
    if (g_assemble) return true;
  }
  return false;
}

bool Assemble(const std::string& folder, const Job& job, std::vector<uint8_t>* code)
{
  std::string text;
  if (!ReadText(folder + job.source, &text)) return fprintf(stderr, "shaderpack: cannot read %s\n", job.source.c_str()), false;
  std::vector<D3D_SHADER_MACRO> defines;
  // These pointers lead into the job's own strings, which must live until the call returns. The
  // null pair after them marks the end of the list, as no count is passed.
  for (const auto& d : job.defines) defines.push_back({d.first.c_str(), d.second.c_str()});
  defines.push_back({nullptr, nullptr});
  ID3DBlob *blob = nullptr, *errors = nullptr;
  HRESULT hr = g_assemble(text.data(), text.size(), job.source.c_str(), defines.data(), nullptr, 0, &blob, &errors);
  if (FAILED(hr) || !blob) {
    fprintf(stderr, "shaderpack: %s (%s): %s\n", job.source.c_str(), job.name.c_str(),
            errors ? (const char*)errors->GetBufferPointer() : "assembly failed");
    return false;
  }
  const uint8_t* bytes = (const uint8_t*)blob->GetBufferPointer();
  code->assign(bytes, bytes + blob->GetBufferSize());
  blob->Release();
  if (errors) errors->Release();
  return true;
}

// "M=0-3" gives 0 to 3 and "M=2" gives 2 to 2, as atoi stops at the dash; "M=3-1" is refused.
bool ParseMacro(const std::string& word, Macro* m)
{
  size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  m->name = word.substr(0, eq);
  std::string range = word.substr(eq + 1);
  size_t dash = range.find('-');
  m->first = atoi(range.c_str());
  m->last = dash == std::string::npos ? m->first : atoi(range.c_str() + dash + 1);
  return m->last >= m->first;
}

std::string Substitute(std::string name, const std::string& macro, const std::string& value)
{
  std::string token = "{" + macro + "}";
  // Replaces every occurrence: "blur_{N}" with N as 3 becomes "blur_3". The value must not contain
  // the token or the loop would not end; Expand passes numbers only.
  for (size_t at; (at = name.find(token)) != std::string::npos;) name.replace(at, token.size(), value);
  return name;
}

// One job per combination of the ranges, the first macro outermost.
void Expand(const Job& base, const std::vector<Macro>& macros, size_t index, std::vector<Job>* out)
{
  if (index == macros.size()) return out->push_back(base);
  const Macro& m = macros[index];
  // With A=0-1 and B=0-2 the six jobs come as A0 B0, A0 B1, A0 B2, A1 B0 and so on. A range whose
  // macro is missing from an archive NAME gives several jobs one path, which WriteQvaArchive
  // refuses.
  for (int v = m.first; v <= m.last; ++v) {
    Job job = base;
    job.name = Substitute(job.name, m.name, std::to_string(v));
    job.defines.push_back({m.name, std::to_string(v)});
    Expand(job, macros, index + 1, out);
  }
}

bool ReadManifest(const std::string& path, std::string* kind, std::vector<Job>* jobs)
{
  std::string text;
  if (!ReadText(path, &text)) return fprintf(stderr, "shaderpack: cannot read %s\n", path.c_str()), false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Without a '#' find gives npos and substr keeps the whole line. A carriage return counts as
    // white space to the extraction, so CRLF files read the same.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string verb;
    if (!(words >> verb)) continue;
    if (verb == "archive" || verb == "table") {
      *kind = verb;
      continue;
    }
    Job job;
    std::vector<Macro> macros;
    if ((verb != "file" && verb != "entry") || !(words >> job.name >> job.source))
      return fprintf(stderr, "shaderpack: bad line: %s\n", line.c_str()), false;
    for (std::string word; words >> word;) {
      Macro m;
      if (!ParseMacro(word, &m)) return fprintf(stderr, "shaderpack: bad macro %s\n", word.c_str()), false;
      macros.push_back(m);
    }
    Expand(job, macros, 0, jobs);
  }
  // Fails when no line named the kind; if several did, the last one holds.
  return !kind->empty();
}

// The table block: 256 16-bit sizes (64 rows of four), then the codes back to back.
bool BuildTable(const std::vector<Job>& jobs, const std::vector<std::vector<uint8_t>>& codes, std::vector<uint8_t>* out)
{
  // Entries the manifest leaves out stay empty with size 0; an index listed twice keeps the later
  // code.
  std::vector<std::vector<uint8_t>> entries(kTableEntries);
  for (size_t i = 0; i < jobs.size(); ++i) {
    int index = atoi(jobs[i].name.c_str());
    if (index < 0 || index >= kTableEntries || codes[i].size() > 0xFFFF)
      return fprintf(stderr, "shaderpack: entry %s out of range\n", jobs[i].name.c_str()), false;
    entries[index] = codes[i];
  }
  out->assign(kTableHeader, 0);
  // Low byte first: 300 is written as 44, 1. No offsets are stored, so a reader adds up the sizes:
  // after codes of 300 and 200 bytes, entry 2 starts at 512 + 500 = 1012.
  for (int i = 0; i < kTableEntries; ++i) {
    (*out)[2 * i] = (uint8_t)entries[i].size();
    (*out)[2 * i + 1] = (uint8_t)(entries[i].size() >> 8);
    out->insert(out->end(), entries[i].begin(), entries[i].end());
  }
  return true;
}

bool WriteSource(const char* path, const char* symbol, const std::vector<uint8_t>& block)
{
  std::ofstream out(path, std::ios::binary);
  // A const at namespace scope is local to its file in C++; the extern declarations before the
  // definitions let the program link to them.
  out << "// Made at build time by shaderpack; not kept in the repository.\n#include <cstdint>\n"
      << "extern const uint8_t " << symbol << "[];\nextern const uint32_t " << symbol << "Size;\n"
      << "alignas(4) const uint8_t " << symbol << "[] = {";
  for (size_t i = 0; i < block.size(); ++i) out << (i % 24 ? "" : "\n") << (unsigned)block[i] << ",";
  out << "\n};\nconst uint32_t " << symbol << "Size = " << block.size() << ";\n";
  return (bool)out;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 4) return fprintf(stderr, "usage: shaderpack MANIFEST OUT.cpp SYMBOL\n"), 2;
  std::string manifest = argv[1];
  // Sources are found relative to the manifest: "fx/list.txt" gives "fx/", and a bare name gives
  // an empty prefix.
  size_t slash = manifest.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "" : manifest.substr(0, slash + 1);
  std::string kind;
  std::vector<Job> jobs;
  if (!ReadManifest(manifest, &kind, &jobs)) return 1;
  if (!jobs.empty() && !LoadAssembler()) return fprintf(stderr, "shaderpack: no shader assembler\n"), 1;
  std::vector<std::vector<uint8_t>> codes(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i)
    if (!Assemble(folder, jobs[i], &codes[i])) return 1;
  std::vector<uint8_t> contents;
  if (kind == "table") {
    if (!BuildTable(jobs, codes, &contents)) return 1;
  } else {
    // `compress` stays false here, as the block made below packs the archive as a whole.
    std::vector<QvaInputFile> files(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) files[i].path = jobs[i].name, files[i].data = codes[i];
    contents = WriteQvaArchive(files, QvaWriteOptions());
    if (contents.empty()) return fprintf(stderr, "shaderpack: cannot write the archive\n"), 1;
  }
  std::vector<uint8_t> block = EncodeLzBlock(contents.data(), contents.size());
  return WriteSource(argv[2], argv[3], block) ? 0 : 1;
}
