// What the archive's own files share: checked reads of the table block, the walk over a
// version 5 archive's file data and the read of scrambled bytes from an archive file.
#pragma once
#include "core/files_local.h"
#include "core/qva_format.h"

// ---- Checked access to the table block: null where a record would leave the block -------
const uint8_t* DirRecordAt(const ArchiveContext* a, uint64_t offset);
uint32_t DirCount(const uint8_t* dir);
const uint8_t* DirEntry(const ArchiveContext* a, const uint8_t* dir, uint32_t index);
bool IsDirectory(const uint8_t* entry);
bool IsCompressed(const ArchiveContext* a, const uint8_t* entry);
uint32_t StoredSize(const ArchiveContext* a, const uint8_t* entry);
int64_t StoredBytesAt(const ArchiveContext* a, const uint8_t* entry);  // -1 outside the archive
const char* WrittenName(const ArchiveContext* a, const uint8_t* entry);  // null without its terminator
const uint8_t* FindInDir(const ArchiveContext* a, const uint8_t* dir, const qva::NameKey& key, bool wantDirectory);

// ---- Version 5 file data ----------------------------------------------------------------
bool FileDataInside(const ArchiveContext* a, const uint8_t* dir);  // checked before anything is unscrambled
bool ApplyKeyToFileData(ArchiveContext* a, const uint8_t* dir);

// ---- Opening ------------------------------------------------------------------------------
bool ReadAndUnscramble(int64_t keyPosition, PlainFile* file, uint8_t* buffer, int32_t count, const uint8_t* key);
void CompleteIfPending(ArchiveContext* a);  // a whole-file load that waited is finished first
