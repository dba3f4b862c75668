// The schemes of a channel as one JSON document: export writes its scheme
// files and factory values, import checks such a document whole and applies
// and writes it scheme by scheme.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "Keys.h"
#include "Operations.h"

namespace op {

// Returns the records of one scheme file in file order, with duplicates kept. An unreadable file
// gives code -1 and a reason instead of an empty list, so the caller can tell it from a file
// without records.
FileValues fileValues(Session& s, int ch, int scheme) {
    FileValues out;
    out.file = s.schemeFile(ch, scheme);
    std::vector<std::pair<uint32_t, uint32_t>> records;
    size_t size = 0;
    if (!readSchemeRecords(out.file, records, size)) {
        out.code = -1;
        out.reason = "cannot read '" + out.file + "'";
        return out;
    }
    for (const auto& rec : records) {
        // The file holds unsigned words and the tool works with int, so the bit pattern is taken
        // over: 0xFFFFFFFF comes out as -1.
        out.values.emplace_back(rec.first, static_cast<int>(rec.second));
    }
    return out;
}

// Keeps the first record of a key and drops later ones: records (5,1), (5,2), (6,0) give (5,1),
// (6,0). The order of the page's records is preserved.
KeyValues factoryValues(Session& s, int ch) {
    KeyValues out;
    for (const auto& rec : s.style(ch)->records()) {
        if (std::none_of(out.begin(), out.end(), [&](const auto& v) { return v.first == rec.first; })) {
            out.push_back(rec);
        }
    }
    return out;
}

namespace {

Json valuesJson(const KeyValues& values) {
    Json list = Json::array();
    for (const auto& v : values) {
        // The name is there for the reader of the document. Import goes by the key when an entry
        // has both, so a changed label does no harm.
        list.push_back({{"key", v.first}, {"name", keyLabel(v.first)}, {"value", v.second}});
    }
    return list;
}

}  // namespace

// Gathers the whole document in memory before it touches the disk, so a scheme file that cannot be
// read ends the export with an existing file at the path left as it was.
Export exportSchemes(Session& s, int ch, const std::string& path) {
    Export out;
    out.file = path;
    Json doc = Json::object();
    doc["format"] = "sensorctl schemes";
    doc["version"] = 1;
    doc["device_type"] = s.deviceType;
    doc["channel"] = ch;
    doc["camera"] = s.cameraId(ch);
    Json schemes = Json::array();
    for (unsigned n = 0; n < s.schemeSum; ++n) {
        const FileValues file = fileValues(s, ch, static_cast<int>(n));
        if (!file.done()) {
            // Takes over just the Outcome part of the failed read, that is its code and reason;
            // the values belong to the other type.
            static_cast<Outcome&>(out) = file;
            return out;
        }
        schemes.push_back({{"scheme", n}, {"values", valuesJson(file.values)}});
    }
    doc["schemes"] = std::move(schemes);
    doc["factory"] = valuesJson(factoryValues(s, ch));
    // The text goes to a neighbour file first and is renamed over the target at the end. A write
    // that breaks off halfway thus never leaves a cut document under the real name.
    const std::string temp = path + ".new";
    std::ofstream file(temp, std::ios::trunc);
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw out of the export.
    file << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    // Closing flushes the buffer, so a full disk may show up only here. The stream must be closed
    // before fail() is asked and before the rename.
    file.close();
    if (file.fail() || rename(temp.c_str(), path.c_str()) != 0) {
        remove(temp.c_str());
        out.code = -1;
        out.reason = "cannot write '" + path + "'";
        return out;
    }
    out.schemes = s.schemeSum;
    return out;
}

namespace {

// The schemes of an import file checked against the channel: the values of
// each scheme, and every problem found.
class ImportCheck {
  public:
    // The row keys are fetched once for the whole check, since rowKeys() reads a scheme file each
    // time it is called.
    ImportCheck(Session& s, int ch, bool raw) : m_s(s), m_ch(ch), m_rowKeys(s.rowKeys(ch)), m_raw(raw) {}

    // Checks one element of the "schemes" list and collects its values in plan. Problems are added
    // to the list and do not end the check, so one run can report several.
    void scheme(const Json& scheme) {
        const Json* number = scheme.is_object() && scheme.contains("scheme") ? &scheme["scheme"] : nullptr;
        // The number is compared as long long before it is narrowed to int. With a schemeSum of 4,
        // 0 to 3 pass, while -1, 4 and 4294967296 are refused.
        if (number == nullptr || !number->is_number_integer() || number->get<long long>() < 0 ||
            number->get<long long>() >= static_cast<long long>(m_s.schemeSum)) {
            problems.push_back("a scheme without a number from 0 to " + std::to_string(m_s.schemeSum - 1));
            return;
        }
        const int n = number->get<int>();
        if (plan.count(n) != 0) {
            problems.push_back("scheme " + std::to_string(n) + " twice");
            return;
        }
        // The slot is made before the values are looked at, so a second element with the same
        // number counts as a duplicate even when the first had no list.
        KeyValues& values = plan[n];
        if (!scheme.contains("values") || !scheme["values"].is_array()) {
            problems.push_back("scheme " + std::to_string(n) + " has no \"values\" list");
            return;
        }
        for (const Json& v : scheme["values"]) {
            entry(n, v, values);
        }
    }

    // The first problems, for one line.
    std::string summary() const {
        // Five problems give the first three, joined by "; ", and then "; and 2 more".
        std::string text;
        for (size_t i = 0; i < problems.size() && i < 3; ++i) {
            text += (i == 0 ? "" : "; ") + problems[i];
        }
        if (problems.size() > 3) {
            text += "; and " + std::to_string(problems.size() - 3) + " more";
        }
        return text;
    }

    // Only fit for use while problems is empty: refused entries are missing from it.
    std::map<int, KeyValues> plan;
    std::vector<std::string> problems;

  private:
    // One {"key" or "name", "value"} entry of scheme n.
    void entry(int n, const Json& v, KeyValues& values) {
        // Either a key or a name identifies the entry. The key wins, and the name is then not
        // compared with it; a name alone must be one that findKeyByName knows.
        const bool hasKey = v.is_object() && v.contains("key") && v["key"].is_number_integer();
        const bool hasName = v.is_object() && v.contains("name") && v["name"].is_string();
        const KeyInfo* byName = hasName ? findKeyByName(v["name"].get<std::string>()) : nullptr;
        if (!v.is_object() || !v.contains("value") || !v["value"].is_number_integer() ||
            (!hasKey && byName == nullptr)) {
            problems.push_back("scheme " + std::to_string(n) + ": an entry without a known key and a value");
            return;
        }
        const unsigned key = hasKey ? v["key"].get<unsigned>() : byName->key;
        const long long value = v["value"].get<long long>();
        if (std::find(m_rowKeys.begin(), m_rowKeys.end(), key) == m_rowKeys.end()) {
            problems.push_back("scheme " + std::to_string(n) + ": " + keyText(key) +
                               " is not a key of this channel");
            return;
        }
        // Raw lifts only the limits of the page. The key must still be one of the channel's, and
        // the value must still fit 32 bits.
        const std::string why = m_raw ? "" : m_s.valueProblem(m_ch, key, value);
        // Signed and unsigned spellings are both accepted: -1 and 4294967295 pass and end up as
        // the same int, -1. The test comes before the cast below, which would otherwise cut a
        // larger number silently.
        if (value < INT32_MIN || value > UINT32_MAX) {
            problems.push_back("scheme " + std::to_string(n) + ": " + keyText(key) + " value out of 32 bits");
        } else if (!why.empty()) {
            problems.push_back("scheme " + std::to_string(n) + ": " + why);
        } else {
            values.emplace_back(key, static_cast<int>(static_cast<uint32_t>(value)));
        }
    }

    Session& m_s;
    const int m_ch;
    const std::vector<unsigned> m_rowKeys;
    bool m_raw;
};

// The import file as JSON; "" when it was read, else why not.
std::string readImportFile(const std::string& path, Json& doc) {
    std::ifstream in(path);
    if (!in) {
        return "cannot read '" + path + "'";
    }
    try {
        // Bad text, and an empty file too, makes parse throw; the catch turns that into the
        // returned reason.
        doc = Json::parse(in);
    } catch (const Json::exception& e) {
        return "import: '" + path + "' is not JSON (" + e.what() + ")";
    }
    return "";
}

// The values of each scheme of an import file, checked whole before anything
// is applied; "" when there is no problem, else the problems.
std::string planImport(Session& s, int ch, const Json& doc, const std::string& path, bool raw,
                       std::map<int, KeyValues>& plan) {
    ImportCheck check(s, ch, raw);
    if (!doc.is_object() || !doc.contains("schemes") || !doc["schemes"].is_array()) {
        return "import: '" + path + "' has no \"schemes\" list";
    }
    const Json& schemes = doc["schemes"];
    // Together with the range and duplicate checks, an equal count means that each scheme of the
    // channel occurs exactly once. With four schemes, a list 0, 1, 2, 2 passes here but fails as
    // "scheme 2 twice".
    if (schemes.size() != s.schemeSum) {
        check.problems.push_back(std::to_string(schemes.size()) + " schemes, the channel has " +
                                 std::to_string(s.schemeSum));
    }
    for (const Json& scheme : schemes) {
        check.scheme(scheme);
    }
    if (!check.problems.empty()) {
        return "import: nothing applied: " + check.summary();
    }
    // The caller's plan is filled only on this path, so it stays untouched when there was a
    // problem.
    plan = std::move(check.plan);
    return "";
}

// Sets the values of the scheme in force where they differ and writes it;
// "" when that worked, else what went wrong (`result` the failing result).
// `changed` counts the values set.
std::string applyScheme(Session& s, int ch, const KeyValues& values, int& changed, int& result) {
    // Works on whatever scheme the controller has in force; importSchemes therefore calls it from
    // within forEachScheme, which does the switching.
    ISensorController& c = s.ctl(ch);
    std::string text;
    std::vector<unsigned> changedKeys;
    for (const auto& v : values) {
        int now = 0;
        // A value that cannot be read counts as different and is sent. The list grows as
        // "(5,1)(7,0)" and goes to the controller in one call.
        if (!c.getParameter(static_cast<int>(v.first), now) || now != v.second) {
            text += "(" + std::to_string(v.first) + "," + std::to_string(v.second) + ")";
            changedKeys.push_back(v.first);
        }
    }
    changed = static_cast<int>(changedKeys.size());
    // When no value differs there is nothing to send, and that counts as success; the flush below
    // still runs, so the file is written in either case.
    const int applied = text.empty() ? 0 : c.setParameters(text, true);
    // Done even if the call failed, because it may have stored some values before it stopped. The
    // marks must be set before the flush, which takes the mark off again when it succeeds.
    for (unsigned key : changedKeys) {
        s.noteStored(ch, key);  // scheme 0's mode and day/night keys reach other rows too
    }
    // After a failed set the scheme is not written, and its unsaved mark stays. The -1 is then
    // only a filler, as the result comes from the set.
    const int flushed = applied == 0 ? s.flush(ch) : -1;
    result = applied != 0 ? applied : flushed;
    if (applied != 0) {
        return "stopped at key " + std::to_string(-applied) + " (result " + std::to_string(applied) + ")";
    }
    return flushed != 0 ? "not written: " + flushProblem(flushed) : "";
}

}  // namespace

// Works in two stages: the document is read and checked without changing the channel, then the
// schemes are applied one after the other. A failure in the second stage does not undo schemes
// already written.
Import importSchemes(Session& s, int ch, const std::string& path, bool raw) {
    Import out;
    Json doc;
    std::map<int, KeyValues> plan;
    out.reason = readImportFile(path, doc);
    if (out.reason.empty()) {
        out.reason = planImport(s, ch, doc, path, raw, plan);
    }
    if (!out.done()) {
        out.code = -1;
        return out;
    }
    // Must be read before forEachScheme starts to switch schemes.
    out.before = s.currentScheme(ch);
    std::vector<int> order;
    order.reserve(plan.size());
    for (const auto& entry : plan) {
        order.push_back(entry.first);
    }
    std::string failed;
    s.forEachScheme(ch, order, [&](int n) {
        int changed = 0;
        int result = 0;
        const std::string problem = applyScheme(s, ch, plan.at(n), changed, result);
        out.schemes.push_back({n, changed, problem, s.schemeFile(ch, n)});
        if (!problem.empty()) {
            failed += (failed.empty() ? "" : ", ") + std::to_string(n);
            // The first failing result is kept while later schemes still get their turn. If
            // schemes 1 and 3 fail, the reason names "1, 3" and the code is that of scheme 1.
            out.code = out.code != 0 ? out.code : result;
        }
    });
    if (!failed.empty()) {
        out.reason = "import: schemes " + failed + " were not applied whole; the others were written";
    }
    return out;
}

}  // namespace op
