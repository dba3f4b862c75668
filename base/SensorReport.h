// Console messages and the report pattern. Internal to the library: not
// installed, and its functions are not exported.
//
// Every .cpp that reports defines SNS_SOURCE_FILE (the source name shown in
// reports) before including this header.
#pragma once

#include "Function.h"
#include "SensorDebug.h"

// Re-reads the switch file and tells whether the level is above `threshold`.
bool sensorLevelAbove(int threshold);

// Debug levels above which warnings, debug lines and information are printed.
constexpr int kSnsWarnAbove = 3;
constexpr int kSnsDebugAbove = 5;
constexpr int kSnsInfoAbove = 6;

// Writes colour prefix, formatted text and reset to stdout (no level test).
void sensorPrintColor(int attr, int color, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Header "%s file:%s fun:%s line:%d\n" and message in one colour block (no level test).
void sensorPrintTagged(const char* tag, int attr, int color, const char* file, const char* func, int line,
                       const char* fmt, ...) __attribute__((format(printf, 7, 8)));

// The report pattern for a failed check.
void sensorReport(const char* condition, const char* file, const char* func, int line, const char* signature,
                  const char* fmt, ...) __attribute__((format(printf, 6, 7)));

// The version warning: tag "[sensor warn]", shown above level 3, logged, never aborts.
void sensorWarn(const char* file, const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Notice with the "[sensor assert]" tag at level >= 0, logged, never aborts.
void sensorNotice(const char* file, const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The operation a message names: its short name and its full signature. A
// helper or lambda that prints on behalf of an operation is handed the
// operation's site, so its lines name the operation, not the helper.
struct SnsSite {
    const char* func;
    const char* signature;
};
#define SNS_SITE() (SnsSite{__FUNCTION__, __PRETTY_FUNCTION__})

#define SNS_REPORT_AT(site, condText, ...) \
    sensorReport(condText, SNS_SOURCE_FILE, (site).func, __LINE__, (site).signature, "" __VA_ARGS__)
#define SNS_REPORT(condText, ...) SNS_REPORT_AT(SNS_SITE(), condText, __VA_ARGS__)

// Reports condText when expr is false; carries on either way.
#define SNS_CHECK_AT(site, expr, condText, ...)         \
    do {                                                \
        if (!(expr)) {                                  \
            SNS_REPORT_AT(site, condText, __VA_ARGS__); \
        }                                               \
    } while (0)
#define SNS_CHECK(expr, condText, ...) SNS_CHECK_AT(SNS_SITE(), expr, condText, __VA_ARGS__)

#define SNS_TAGGED_AT(site, threshold, tag, attr, color, ...)                                         \
    do {                                                                                              \
        if (sensorLevelAbove(threshold)) {                                                            \
            sensorPrintTagged(tag, attr, color, SNS_SOURCE_FILE, (site).func, __LINE__, __VA_ARGS__); \
        }                                                                                             \
    } while (0)
#define SNS_TAGGED_IF(threshold, tag, attr, color, ...) \
    SNS_TAGGED_AT(SNS_SITE(), threshold, tag, attr, color, __VA_ARGS__)

#define SNS_DBG_AT(site, ...) SNS_TAGGED_AT(site, kSnsDebugAbove, "[sensor dbg]", 0, 0, __VA_ARGS__)
#define SNS_ERR_AT(site, ...) SNS_TAGGED_AT(site, kSnsDebugAbove, "[sensor err]", 0, 0, __VA_ARGS__)
#define SNS_DBG(...) SNS_DBG_AT(SNS_SITE(), __VA_ARGS__)
#define SNS_ERR(...) SNS_ERR_AT(SNS_SITE(), __VA_ARGS__)
#define SNS_INFO(...) SNS_TAGGED_IF(kSnsInfoAbove, "[sensor info]", 0, 35, __VA_ARGS__)

// Untagged debug line above level 5 in the given colour pair.
#define SNS_DBG_LINE(attr, color, ...)                  \
    do {                                                \
        if (sensorLevelAbove(kSnsDebugAbove)) {         \
            sensorPrintColor(attr, color, __VA_ARGS__); \
        }                                               \
    } while (0)

#define SNS_WARN_AT(site, ...) sensorWarn(SNS_SOURCE_FILE, (site).func, __LINE__, __VA_ARGS__)
#define SNS_WARN(...) SNS_WARN_AT(SNS_SITE(), __VA_ARGS__)
#define SNS_NOTICE_AT(site, ...) sensorNotice(SNS_SOURCE_FILE, (site).func, __LINE__, __VA_ARGS__)
#define SNS_NOTICE(...) SNS_NOTICE_AT(SNS_SITE(), __VA_ARGS__)
