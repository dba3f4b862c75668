// Whole-file reads of stored files that tell a missing file from a failed read.
#pragma once

#include <string>

enum class StoredRead {
    Whole,    // the whole file is in the text
    Missing,  // the file does not exist (ENOENT)
    Failed,   // it exists, or may, but could not be read whole: reported
};

// Reads the whole file into `text`. Only ENOENT counts as missing. Any other
// failure (open, length, read, short read) is tried once more; a second
// failure is reported with the file name and the error, and `text` is empty.
StoredRead readStoredFile(const std::string& p_strName, std::string& p_strText);
