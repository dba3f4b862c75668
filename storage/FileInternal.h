// Internal helpers of the file layer, for the library's other layers.
#pragma once

#include <string>

#include "SensorTypes.h"

enum class StoredRead;

// A whole file read into a new zero-terminated text (delete[]). nRead is the
// length, or -1 when the file is missing or could not be read whole (the text
// is then empty). Prints what measuring the file p_nLengthQueries times and
// loading it print: a missing file's open report for each measure, then the
// load's line.
char* loadWholeText(const char* file_name, int& nRead, int p_nLengthQueries);

// The line loadFromFile prints (above debug level 5) before it opens a file.
void tellLoading(const char* file_name);

// Whether the file holds exactly these bytes; any failure to read it says no,
// without a report.
bool fileHolds(const std::string& p_strName, const std::string& p_strBytes);

// saveToFile, synced or not (`durable`); reports as saveToFile.
int saveToFile(char* file_name, char* data, INT64 file_len, bool durable);

// The version stamp; Failed also for a stamp that is not 4 bytes.
StoredRead readVersionStamp(u32& p_nVersion);

// Sets a row that already holds values from the records of a scheme file (up
// to SENSOR_FCT_CAPACITY), by key, so a short file or one of another layout
// leaves the row's keys and order intact; a position takes the first record
// of its key. Returns the number of records whose
// keys the row lacks.
u32 schemeRowFromBytes(const std::string& p_strBytes, KeyVal* p_pRow, u32 p_nCount);

// Reads a scheme file into a row by key (schemeRowFromBytes), with the reports
// of keyValFromFile for a file shorter than the row and, with
// p_bReportMissing, for a missing one. p_nUnknown gets the records whose keys
// the row lacks. A file that cannot be read (reported) leaves the row.
StoredRead schemeRowFromFile(const std::string& p_strName, KeyVal* p_pRow, u32 p_nCount,
                             bool p_bReportMissing, u32& p_nUnknown);

// Writes a scheme row over its file. Records of the file whose keys the row
// lacks follow the row's, in the file's order, within SENSOR_FCT_CAPACITY
// records. A file that exists but cannot be read, or that the row was not read
// from (p_bKeepAside), is first renamed to "<name>.unreadable"
// (".unreadable.N" when taken). SNS_SUCCESS or -1.
int schemeRowToFile(const std::string& p_strName, const KeyVal* p_pRow, u32 p_nCount, bool p_bKeepAside);
