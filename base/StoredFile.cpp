// The one reader of stored files: a whole file, one retry, the failure reported.
#define SNS_SOURCE_FILE "SensorFile.cpp"
#include "StoredFile.h"

#include <cerrno>
#include <cstring>

#include "HostServices.h"
#include "SensorReport.h"

namespace {

// Outcome of one try; err and step serve only the messages, and err 0 means no system error is
// known.
struct Attempt {
    StoredRead result;
    int err;
    const char* step;
};

Attempt readOnce(const std::string& p_strName, std::string& p_strText) {
    p_strText.clear();
    KTFile file;
    // Cleared first, so an ENOENT left by an earlier call cannot make a failed open look like a
    // missing file.
    errno = 0;
    if (!file.open(p_strName.c_str())) {
        const int err = errno;
        return {err == ENOENT ? StoredRead::Missing : StoredRead::Failed, err, "open"};
    }
    errno = 0;
    const INT64 nLen = file.getLength();
    // The upper bound keeps the length within the int that read returns.
    if (nLen < 0 || nLen > 0x7fffffff) {
        return {StoredRead::Failed, errno != 0 ? errno : EFBIG, "length"};
    }
    p_strText.resize(static_cast<size_t>(nLen));
    if (nLen == 0) {
        return {StoredRead::Whole, 0, ""};
    }
    errno = 0;
    const int nSize = file.read(&p_strText[0], static_cast<unsigned>(nLen));
    if (nSize != static_cast<int>(nLen)) {
        // A short read, say 60 of 100 bytes, is no system error, so err is 0; the partial text is
        // dropped.
        const int err = nSize < 0 ? errno : 0;
        p_strText.clear();
        return {StoredRead::Failed, err, nSize < 0 ? "read" : "short read"};
    }
    return {StoredRead::Whole, 0, ""};
}

}  // namespace

StoredRead readStoredFile(const std::string& p_strName, std::string& p_strText) {
    const Attempt first = readOnce(p_strName, p_strText);
    // Whole and Missing are both final answers; only Failed earns the second try, which opens the
    // file afresh.
    if (first.result != StoredRead::Failed) {
        return first.result;
    }
    const Attempt second = readOnce(p_strName, p_strText);
    if (second.result == StoredRead::Failed) {
        p_strText.clear();
        SNS_REPORT("StoredRead::Whole == readStoredFile(file_name, text)",
                   "file_name(%s) %s failed twice, errno(%d) %s\n", p_strName.c_str(), second.step,
                   second.err, second.err != 0 ? strerror(second.err) : "");
        return StoredRead::Failed;
    }
    // Reached when only the first try failed: its error is logged, but the second result counts,
    // even Missing.
    SNS_NOTICE("file_name(%s) %s failed once, errno(%d) %s; read again: %s\n", p_strName.c_str(), first.step,
               first.err, first.err != 0 ? strerror(first.err) : "",
               second.result == StoredRead::Whole ? "whole" : "missing");
    return second.result;
}
