#define SNS_SOURCE_FILE "SensorFile.cpp"
#include "SensorFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DevicePath.h"
#include "FlatStyle.h"
#include "HostServices.h"
#include "ISensorController.h"
#include "SensorDebug.h"
#include "SensorFileHook.h"
#include "SensorKeyFacts.h"
#include "StoredFile.h"
#include "XmlExt.h"
#include "sensor.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "scheme files are the little-endian memory image");

void (*g_sensorFileStepHook)(const char* step, const char* fileName) = nullptr;

namespace {

const char* const kVersionFile = "/mnt/mtd/code/config_file/snsversion.cfg";
const char* const kMergeStyleFile = "/tmp/merge_style_ch%d.xml";

// ---------------------------------------------------------------------------
// Files

// Replacements share temp names (the version file is every channel's), so
// one runs at a time in the process.
std::mutex& replacingMutex() {
    static std::mutex m;
    return m;
}

// A file replaced as a whole: written as "<name>.tmp" beside it, synced and
// renamed over it, so a failed write leaves the previous file intact. The new
// file keeps the old one's mode (and owner, as root); a first file gets the
// mode that creating it in place would give. A file that need not survive a
// power cut (durable false) is renamed unsynced.
class ReplacingFile {
  public:
    explicit ReplacingFile(const char* file_name, bool durable = true)
        : m_lock(replacingMutex()),
          m_name(file_name == nullptr ? "" : file_name),
          m_tmp(m_name + ".tmp"),
          m_bOpen(false),
          m_bDurable(durable) {}
    ~ReplacingFile() {
        m_file.close();
        if (m_bOpen)
            std::remove(m_tmp.c_str());
    }
    const char* name() const { return m_name.c_str(); }
    bool open() {
        step("create");
        // A temp file left by a cut write would lend the new file its mode.
        if (!m_name.empty())
            ::unlink(m_tmp.c_str());
        m_bOpen = !m_name.empty() && m_file.open(m_tmp.c_str(), KTFile::modeWrite | KTFile::modeTruncate);
        return m_bOpen;
    }
    int write(char* data, unsigned length) {
        step("write");
        return m_file.write(data, length);
    }
    // Syncs the data and renames it over the target. On failure the temp file
    // goes and the condition text of the failed step is returned.
    const char* commit() {
        if (m_bDurable)
            step("sync");
        FILE* fp = m_file.getFileHandle();
        if (fp != nullptr)
            keepTargetMode(fileno(fp));
        if (fp == nullptr || fflush(fp) != 0 || (m_bDurable && fsync(fileno(fp)) != 0)) {
            return "0 == fsync(fileno(file.getFileHandle()))";
        }
        step("close");
        m_file.close();
        step("rename");
        if (std::rename(m_tmp.c_str(), m_name.c_str()) != 0)
            return "0 == std::rename(tmp_name, file_name)";
        m_bOpen = false;
        if (m_bDurable) {
            step("dirsync");
            syncParentDir();
        }
        step("done");
        return nullptr;
    }

  private:
    // Gives the temp file the mode and, as root, the owner of the file it replaces.
    void keepTargetMode(int fd) const {
        struct stat st;
        if (::stat(m_name.c_str(), &st) != 0)
            return;
        if (geteuid() == 0) {
            const int ret = fchown(fd, st.st_uid, st.st_gid);
            (void)ret;  // on failure the writer stays the owner
        }
        fchmod(fd, st.st_mode & 07777);
    }

    void step(const char* name) const {
        if (g_sensorFileStepHook != nullptr)
            g_sensorFileStepHook(name, m_name.c_str());
    }

    // Makes the rename durable; a directory that cannot be synced changes nothing visible.
    void syncParentDir() const {
        const size_t slash = m_name.rfind('/');
        const std::string dir =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : m_name.substr(0, slash));
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            ::close(fd);
        }
    }

    std::lock_guard<std::mutex> m_lock;  // first: released last
    KTFile m_file;
    std::string m_name;
    std::string m_tmp;
    bool m_bOpen;
    bool m_bDurable;
};

// ---------------------------------------------------------------------------
// Detail fields

// The value of a "(name=value)" field: after the first occurrence of the name,
// the text between the next "=" and the next ")".
bool findDetailField(const char* detail, const char* field, const char*& value, size_t& length) {
    if (detail == nullptr || field == nullptr)
        return false;
    const char* name = strstr(detail, field);
    if (name == nullptr)
        return false;
    const char* eq = strchr(name, '=');
    if (eq == nullptr)
        return false;
    const char* close = strchr(eq, ')');
    if (close == nullptr)
        return false;
    value = eq + 1;
    length = static_cast<size_t>(close - value);
    return true;
}

// Room of the value buffer, without its terminating zero.
const size_t kDetailValueMax = 9;

// Two texts agree when at most their first five characters show no difference.
bool detailAgrees(const char* fieldValue, const std::string& accepted) {
    return strncmp(fieldValue, accepted.c_str(), 5) == 0;
}

// ---------------------------------------------------------------------------
// Style documents

// Decimal value of an attribute text (leading blanks and sign; no digits: 0).
long long decimalOf(const char* text) {
    return text == nullptr ? 0 : strtoll(text, nullptr, 10);
}

// The operations that the code shared by both documents prints for: the lines
// name the operation whichever document it runs on.
const SnsSite kDnaStyleSite = {"getDnaStyle", "int getDnaStyle(int, const char*, std::string&, bool, bool)"};
const SnsSite kDoDnaStyleSite = {"doDnaStyle",
                                 "int doDnaStyle(TiXmlElement*, int, const ia_dynamic_params_attr_st*)"};
const SnsSite kStyle2KeyValSite = {"style2KeyVal", "int style2KeyVal(TiXmlElement*, KeyVal*, u32*)"};
const SnsSite kFctDataSite = {"getFctData", "int getFctData(int, char*, KeyVal*, u32*, bool, bool)"};
const SnsSite kSaveToFileSite = {"saveToFile", "int saveToFile(char*, char*, INT64)"};

// The TinyXML document as the trimming sees it; FlatStyle is the other one.
struct DomStyle {
    using Node = TiXmlElement*;
    static constexpr Node none = nullptr;

    static const char* nameOf(StyleAttr a) {
        return a == StyleAttr::id ? "id" : (a == StyleAttr::value ? "value" : "index");
    }
    Node firstChild(Node n) const { return n->FirstChildElement(); }
    Node next(Node n) const { return n->NextSiblingElement(); }
    Node parentElement(Node n) const {
        TiXmlNode* parent = n->Parent();
        return parent == nullptr ? nullptr : parent->ToElement();
    }
    bool has(Node n, StyleAttr a) const { return n->Attribute(nameOf(a)) != nullptr; }
    long long decimal(Node n, StyleAttr a) const { return decimalOf(n->Attribute(nameOf(a))); }
    const char* text(Node n, StyleAttr a) const { return n->Attribute(nameOf(a)); }
    void setValue(Node n, int value) { n->SetAttribute("value", value); }
    void removeChild(Node parent, Node child) { parent->RemoveChild(child); }

    template <class Action>
    int forEachWithId(Node element, int cmd, Action& action) {
        if (element == nullptr)
            return 0;
        const char* id = element->Attribute("id");
        if (id != nullptr && decimalOf(id) == cmd)
            return action(element);
        for (TiXmlElement* child = element->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            const int ret = forEachWithId(child, cmd, action);
            if (ret != 0)
                return ret;
        }
        return 0;
    }

    Node nextInOrder(Node start, Node n) const {
        if (TiXmlElement* child = n->FirstChildElement())
            return child;
        for (; n != start; n = parentElement(n)) {
            if (TiXmlElement* sibling = n->NextSiblingElement())
                return sibling;
        }
        return nullptr;
    }
};

u32 boundedItems(u32 count) {
    return count > IA_DYNAMIC_ITEM_MAX ? IA_DYNAMIC_ITEM_MAX : count;
}

bool isListedItem(const ia_dynamic_params_attr_st& param, long long value) {
    const u32 count = boundedItems(param.items_cnt);
    for (u32 i = 0; i < count; ++i) {
        if (param.item[i] == value)
            return true;
    }
    return false;
}

// The operations below run on either document (DomStyle or FlatStyle).

template <class Tree>
int dnaStyleOn(Tree& tree, typename Tree::Node start, int p_nCmd, const ia_dynamic_params_attr_st* p_pParam,
               const SnsSite& site) {
    if (p_pParam == nullptr)
        return 0;
    auto action = [&](typename Tree::Node element) {
        SNS_DBG_AT(site, "_________________cmd(%d) default(%d)__________________\n", p_nCmd,
                   p_pParam->default_val);
        tree.setValue(element, p_pParam->default_val);
        typename Tree::Node next = Tree::none;
        for (typename Tree::Node option = tree.firstChild(element); option != Tree::none; option = next) {
            next = tree.next(option);
            if (!tree.has(option, StyleAttr::index))
                return -1;
            if (!isListedItem(*p_pParam, tree.decimal(option, StyleAttr::index))) {
                SNS_DBG_AT(site, "_________________delete comboitem(%s)__________________\n",
                           tree.text(option, StyleAttr::index));
                tree.removeChild(element, option);
            }
        }
        return 0;
    };
    return tree.forEachWithId(start, p_nCmd, action);
}

template <class Tree>
int customizeStyleOn(Tree& tree, typename Tree::Node start, int p_nCmd, ia_dynamic_params_attr_st* p_pParam) {
    if (p_pParam == nullptr)
        return 0;
    auto action = [&](typename Tree::Node element) {
        u32 count = 0;
        for (typename Tree::Node option = tree.firstChild(element); option != Tree::none;
             option = tree.next(option)) {
            if (!tree.has(option, StyleAttr::index))
                continue;
            if (count == IA_DYNAMIC_ITEM_MAX)
                break;  // room of the record
            p_pParam->item[count++] = static_cast<s32>(tree.decimal(option, StyleAttr::index));
        }
        p_pParam->items_cnt = count;
        p_pParam->min_val = p_pParam->item[0];
        p_pParam->max_val = count == 0 ? 0 : p_pParam->item[count - 1];
        return 0;
    };
    return tree.forEachWithId(start, p_nCmd, action);
}

template <class Tree>
int nodeByIdOn(Tree& tree, typename Tree::Node start, int p_nCmd, typename Tree::Node& p_pNode) {
    auto action = [&](typename Tree::Node element) {
        p_pNode = element;
        return 0;
    };
    return tree.forEachWithId(start, p_nCmd, action);
}

template <class Tree>
int dnaValueOn(Tree& tree, typename Tree::Node start, int p_nCmd, int& p_nVal) {
    auto action = [&](typename Tree::Node element) {
        if (tree.has(element, StyleAttr::value))
            p_nVal = static_cast<int>(tree.decimal(element, StyleAttr::value));
        return 0;
    };
    return tree.forEachWithId(start, p_nCmd, action);
}

template <class Tree>
int deleteNodeOn(Tree& tree, typename Tree::Node root, typename Tree::Node node) {
    if (root == Tree::none || node == Tree::none)
        return -1;
    const typename Tree::Node parent = tree.parentElement(node);
    if (parent != Tree::none)
        tree.removeChild(parent, node);
    return 0;
}

template <class Tree>
void removeById(Tree& tree, typename Tree::Node root, int cmd) {
    typename Tree::Node node = Tree::none;
    nodeByIdOn(tree, root, cmd, node);
    deleteNodeOn(tree, root, node);
}

// The trimming after the command list query, on the parsed style.
template <class Tree>
void trimStyle(Tree& tree, typename Tree::Node root, int p_channelID,
               const ia_dynamic_cmd_list_st& dnaCmdList, bool p_bShowWDRFalg, bool p_bShowLDCFlag) {
    SNS_DBG_AT(kDnaStyleSite, "dnaCmdList.cmd_cnt(%d)\n", static_cast<int>(dnaCmdList.cmd_cnt));
    for (u32 i = 0; i < dnaCmdList.cmd_cnt; ++i) {
        const u32 cmd = dnaCmdList.cmd_list[i];
        SNS_DBG_AT(kDnaStyleSite, "dnaCmdList.cmd_list[%d] = cmd(%d)\n", static_cast<int>(i),
                   static_cast<int>(cmd));
        ia_dynamic_params_attr_st dnaParamList;
        memset(&dnaParamList, 0, sizeof(dnaParamList));
        if (ia_ioctrl_v2(p_channelID - 1, static_cast<ia_cmd_e>(cmd), IA_CMD_OPT_GET_PARAM_RNAGE,
                         &dnaParamList) != SNS_SUCCESS) {
            SNS_REPORT_AT(kDnaStyleSite,
                          "SNS_SUCCESS == ia_ioctrl_v2(p_channelID-1, (ia_cmd_e)dnaCmdList.cmd_list[i], "
                          "IA_CMD_OPT_GET_PARAM_RNAGE, (void*)(&dnaParamList))",
                          "%s", "");
            continue;  // the record says nothing; the element stays as the style has it
        }
        dnaParamList.items_cnt = boundedItems(dnaParamList.items_cnt);

        if (keyfacts::keepsStyleValue(cmd)) {
            int nVal = 0;
            dnaValueOn(tree, root, static_cast<int>(cmd), nVal);
            if (nVal != 100) {
                printf("dnaCmdList.cmd_list[%d] = dnaParamList.items_cnt(%d)\n", static_cast<int>(i),
                       static_cast<int>(dnaParamList.items_cnt));
                for (u32 j = 0; j < dnaParamList.items_cnt; ++j) {
                    printf(" dnaParamList.item[%d] = %d nVal = %d \n", static_cast<int>(j),
                           dnaParamList.item[j], nVal);
                    if (dnaParamList.item[j] == nVal) {
                        dnaParamList.default_val = nVal;
                        break;
                    }
                }
                fflush(stdout);
                if (nVal >= 200 && cmd == KEY_MAX_SHUTTER) {
                    customizeStyleOn(tree, root, KEY_MAX_SHUTTER, &dnaParamList);
                    dnaParamList.default_val = nVal - 200;
                }
            }
        }

        if (dnaStyleOn(tree, root, static_cast<int>(cmd), &dnaParamList, kDoDnaStyleSite) != SNS_SUCCESS) {
            SNS_REPORT_AT(kDnaStyleSite,
                          "SNS_SUCCESS == doDnaStyle(objStyleXmlDoc.RootElement(), dnaCmdList.cmd_list[i], "
                          "&dnaParamList)",
                          "%s", "");
        }
    }

    const bool bBeaway = g_bShoWBeawayFalg;
    for (const keyfacts::KeyRow& row : keyfacts::kOffPageKeys.rows) {
        if (keyfacts::isOffPage(row.facts, p_bShowWDRFalg, p_bShowLDCFlag, bBeaway))
            removeById(tree, root, static_cast<int>(row.key));
    }
}

// Queries the command list and trims the style: on `flat` when it reads the
// text (true; nothing is printed yet), else (or without `flat`) on a TinyXML
// document printed into `out`.
bool trimmedStyle(int p_channelID, const char* szStyle, bool p_bShowWDRFalg, bool p_bShowLDCFlag,
                  FlatStyle* flat, std::string& out) {
    ia_dynamic_cmd_list_st dnaCmdList;
    memset(&dnaCmdList, 0, sizeof(dnaCmdList));
    if (ia_ioctrl_v2(p_channelID - 1, IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &dnaCmdList) !=
        SNS_SUCCESS) {
        SNS_REPORT_AT(kDnaStyleSite,
                      "SNS_SUCCESS == ia_ioctrl_v2(p_channelID-1, IA_CMD_DYNAMIC_PARAMS_CMDS_GET, "
                      "IA_CMD_OPT_GET, (void*)(&dnaCmdList))",
                      "%s", "");
        dnaCmdList.cmd_cnt = 0;
    }
    if (dnaCmdList.cmd_cnt > IA_DYNAMIC_CMD_MAX)
        dnaCmdList.cmd_cnt = IA_DYNAMIC_CMD_MAX;

    if (flat != nullptr && flat->read(szStyle)) {
        trimStyle(*flat, flat->root(), p_channelID, dnaCmdList, p_bShowWDRFalg, p_bShowLDCFlag);
        return true;
    }
    TiXmlDocument objStyleXmlDoc;
    if (!LoadMem(objStyleXmlDoc, szStyle, TIXML_ENCODING_UTF8))
        SNS_REPORT_AT(kDnaStyleSite, "objStyleXmlDoc.LoadMem(szStyle, TIXML_ENCODING_UTF8)", "%s", "");
    DomStyle dom;
    trimStyle(dom, objStyleXmlDoc.RootElement(), p_channelID, dnaCmdList, p_bShowWDRFalg, p_bShowLDCFlag);
    out = getXmlString(objStyleXmlDoc);
    return false;
}

// Collects the records of `start` and its descendants; records beyond the
// factory capacity are dropped with one report.
template <class Tree>
void collectKeyVals(Tree& tree, typename Tree::Node start, KeyVal* table, u32* count, const SnsSite& site) {
    bool reported = false;
    for (typename Tree::Node element = start; element != Tree::none;
         element = tree.nextInOrder(start, element)) {
        if (!tree.has(element, StyleAttr::id) || !tree.has(element, StyleAttr::value))
            continue;
        if (*count < SENSOR_FCT_CAPACITY) {
            if (table != nullptr) {
                table[*count].key = static_cast<u32>(tree.decimal(element, StyleAttr::id));
                table[*count].value = static_cast<u32>(tree.decimal(element, StyleAttr::value));
            }
            ++*count;
        } else if (!reported) {
            reported = true;
            SNS_REPORT_AT(site, "*p_pnKeyValNum < SENSOR_FCT_CAPACITY",
                          "id(%s) and later records not stored, p_pnKeyValNum(%u)\n",
                          tree.text(element, StyleAttr::id), *count);
        }
    }
}

// saveToFile, synced or not (`durable`); reports as saveToFile.
int saveToFile(char* file_name, char* data, INT64 file_len, bool durable) {
    ReplacingFile file(file_name, durable);
    if (!file.open()) {
        SNS_REPORT_AT(kSaveToFileSite, "file.open(file_name, KTFile::modeWrite | KTFile::modeTruncate)",
                      "file_name(%s)\n", file.name());
    }
    const int nSize = file.write(data, static_cast<unsigned>(file_len));
    if (static_cast<INT64>(nSize) != file_len) {
        SNS_REPORT_AT(kSaveToFileSite, "file_len == (nSize=file.write(data, file_len))", "file_len(%d)\n",
                      static_cast<int>(file_len));
        return nSize;
    }
    if (const char* failed = file.commit()) {
        SNS_REPORT_AT(kSaveToFileSite, failed, "file_name(%s) errno(%d)\n", file.name(), errno);
        return -1;
    }
    return nSize;
}

// The factory records of the trimmed style: from the trimmed table when the
// fast reader took the style, else from the printed TinyXML result parsed
// again. Without `flat` only TinyXML reads.
int getFctData(int p_channelID, char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum, bool p_bShowWDRFalg,
               bool p_bShowLDCFlag, FlatStyle* flat) {
    std::string strDnaStyle;
    const bool bFlat =
        trimmedStyle(p_channelID, p_szStyle, p_bShowWDRFalg, p_bShowLDCFlag, flat, strDnaStyle);
    TiXmlDocument objDnaStyleDoc;
    if (!bFlat && !LoadMem(objDnaStyleDoc, strDnaStyle.c_str(), TIXML_ENCODING_UTF8)) {
        SNS_REPORT_AT(kFctDataSite, "objDnaStyleDoc.LoadMem(strDnaStyle.c_str(), TIXML_ENCODING_UTF8)", "%s",
                      "");
    }
    u32 nCount = 0;
    u32* pCount = p_pnKeyValNum != nullptr ? p_pnKeyValNum : &nCount;
    *pCount = 0;
    TiXmlElement* pRootNode = objDnaStyleDoc.RootElement();
    const int nRet = bFlat ? (collectKeyVals(*flat, flat->root(), p_pKeyVal, pCount, kStyle2KeyValSite), 0)
                           : style2KeyVal(pRootNode, p_pKeyVal, pCount);
    if (nRet != SNS_SUCCESS) {
        SNS_REPORT_AT(kFctDataSite, "SNS_SUCCESS == style2KeyVal(pRootNode, p_pKeyVal, p_pnKeyValNum)",
                      "p_pnKeyValNum(%u)\n", *pCount);
    }
    return SNS_SUCCESS;
}

// The bytes that saving the document to a file writes.
std::string savedForm(const TiXmlDocument& doc) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* fp = open_memstream(&buffer, &length);
    if (fp == nullptr)
        return getXmlString(doc);
    doc.SaveFile(fp);
    fclose(fp);
    std::string text(buffer, length);
    free(buffer);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Files

INT64 getFileLen(const char* file_name) {
    KTFile file;
    const bool opened = file.open(file_name);
    SNS_CHECK(opened, "file.open(file_name)", "file_name(%s)", file_name == nullptr ? "" : file_name);
    if (!opened)
        return 0;
    return file.getLength();
}

int loadFromFile(const char* file_name, char* data, INT64 file_len) {
    SNS_TAGGED_IF(5, "[sensor dbg]", 0, 37, "open file:%s\n", file_name == nullptr ? "" : file_name);
    KTFile file;
    if (!file.open(file_name))
        return -1;
    const int nSize = file.read(data, static_cast<unsigned>(file_len));
    if (static_cast<INT64>(nSize) != file_len)
        return -1;
    file.close();
    return nSize;
}

int saveToFile(char* file_name, char* data, INT64 file_len) {
    return saveToFile(file_name, data, file_len, true);
}

int keyValFromFile(char* file_name, KeyVal* p_pKeyVal, u32 p_nKeyValNum) {
    KTFile file;
    const bool opened = file.open(file_name);
    SNS_CHECK(opened, "file.open(file_name)", "file_name(%s)\n", file_name == nullptr ? "" : file_name);
    const unsigned nBytes = static_cast<unsigned>(sizeof(KeyVal) * p_nKeyValNum);
    const int nSize = file.read(reinterpret_cast<char*>(p_pKeyVal), nBytes);
    SNS_CHECK(nSize >= 0 && static_cast<unsigned>(nSize) == nBytes, "nSize == sizeof(KeyVal)*p_nKeyValNum",
              "file_name(%s) nSize(%d) sizeof(KeyVal) = %d, p_nKeyValNum(%d)\n",
              file_name == nullptr ? "" : file_name, nSize, static_cast<int>(sizeof(KeyVal)),
              static_cast<int>(p_nKeyValNum));
    file.close();
    return SNS_SUCCESS;
}

int keyValToFile(char* file_name, KeyVal* p_pKeyVal, u32 p_nKeyValSum) {
    ReplacingFile file(file_name);
    SNS_CHECK(file.open(), "file.open(file_name, KTFile::modeWrite | KTFile::modeTruncate)",
              "file_name(%s)\n", file.name());
    const unsigned nBytes = static_cast<unsigned>(sizeof(KeyVal) * p_nKeyValSum);
    const int nSize = file.write(reinterpret_cast<char*>(p_pKeyVal), nBytes);
    if (nSize < 0 || static_cast<unsigned>(nSize) != nBytes) {
        SNS_REPORT("nSize == sizeof(KeyVal)*p_nKeyValSum",
                   "nSize(%d) sizeof(KeyVal) = %d, p_nKeyValNum(%d)\n", nSize,
                   static_cast<int>(sizeof(KeyVal)), static_cast<int>(p_nKeyValSum));
        return -1;
    }
    if (const char* failed = file.commit()) {
        SNS_REPORT(failed, "file_name(%s) errno(%d)\n", file.name(), errno);
        return -1;
    }
    return SNS_SUCCESS;
}

namespace {

// Position of the first record with the key, or p_nCount.
u32 keyPosition(const KeyVal* p_pRow, u32 p_nCount, u32 p_nKey) {
    u32 nPos = 0;
    while (nPos < p_nCount && p_pRow[nPos].key != p_nKey) ++nPos;
    return nPos;
}

// The first free name "<name>.unreadable", "<name>.unreadable.1", ...
std::string asideName(const std::string& p_strName) {
    const std::string base = p_strName + ".unreadable";
    std::string name = base;
    struct stat st;
    for (int n = 1; n < 1000 && lstat(name.c_str(), &st) == 0; ++n) name = base + "." + std::to_string(n);
    return name;
}

}  // namespace

u32 schemeRowFromBytes(const std::string& p_strBytes, KeyVal* p_pRow, u32 p_nCount) {
    u32 nRecords = static_cast<u32>(p_strBytes.size() / sizeof(KeyVal));
    if (nRecords > SENSOR_FCT_CAPACITY)
        nRecords = SENSOR_FCT_CAPACITY;
    u32 nUnknown = 0;
    for (u32 i = 0; i < nRecords; ++i) {
        KeyVal stFile;
        memcpy(&stFile, p_strBytes.data() + i * sizeof(KeyVal), sizeof(KeyVal));
        // Same layout: record i holds the key of position i.
        if (i < p_nCount && p_pRow[i].key == stFile.key) {
            p_pRow[i].value = stFile.value;
            continue;
        }
        const u32 nPos = keyPosition(p_pRow, p_nCount, stFile.key);
        if (nPos < p_nCount)
            p_pRow[nPos].value = stFile.value;
        else
            ++nUnknown;
    }
    return nUnknown;
}

int schemeRowToFile(const std::string& p_strName, const KeyVal* p_pRow, u32 p_nCount, bool p_bKeepAside) {
    if (p_nCount > SENSOR_FCT_CAPACITY)
        p_nCount = SENSOR_FCT_CAPACITY;
    std::vector<KeyVal> records(p_pRow, p_pRow + p_nCount);
    std::string content;
    const StoredRead result = readStoredFile(p_strName, content);
    u32 nDropped = 0;
    if (result == StoredRead::Whole) {
        // Keys the row lacks (a style read in part, another layout) keep their records.
        const size_t nFile = content.size() / sizeof(KeyVal);
        for (size_t i = 0; i < nFile; ++i) {
            KeyVal kv;
            memcpy(&kv, content.data() + i * sizeof(KeyVal), sizeof(KeyVal));
            bool inRow = false;
            for (u32 j = 0; j < p_nCount && !inRow; ++j) inRow = p_pRow[j].key == kv.key;
            if (inRow)
                continue;
            if (records.size() < SENSOR_FCT_CAPACITY)
                records.push_back(kv);
            else
                ++nDropped;
        }
    }
    SNS_CHECK(0 == nDropped, "nCount <= SENSOR_FCT_CAPACITY", "file_name(%s) %u stored records not kept\n",
              p_strName.c_str(), nDropped);
    if (result == StoredRead::Failed || (p_bKeepAside && result == StoredRead::Whole)) {
        // The file's bytes did not reach the row: they stay on flash beside it.
        const std::string aside = asideName(p_strName);
        if (std::rename(p_strName.c_str(), aside.c_str()) != 0) {
            SNS_REPORT("0 == std::rename(file_name, aside_name)",
                       "file_name(%s) aside(%s) errno(%d), not replaced\n", p_strName.c_str(), aside.c_str(),
                       errno);
            return -1;
        }
        std::string name = p_strName;
        if (keyValToFile(&name[0], records.data(), static_cast<u32>(records.size())) != SNS_SUCCESS) {
            std::rename(aside.c_str(), p_strName.c_str());
            return -1;
        }
        SNS_NOTICE("file_name(%s) was not read whole; its former bytes are kept as %s\n", p_strName.c_str(),
                   aside.c_str());
        return SNS_SUCCESS;
    }
    std::string name = p_strName;
    return keyValToFile(&name[0], records.data(), static_cast<u32>(records.size()));
}

char* loadWholeText(const char* file_name, int& nRead) {
    const std::string name = file_name == nullptr ? "" : file_name;
    std::string content;
    const StoredRead result = readStoredFile(name, content);
    if (result == StoredRead::Missing)
        SNS_REPORT("file.open(file_name)", "file_name(%s)", name.c_str());
    // Only a whole document counts: a part of one would shrink the factory table.
    nRead = result == StoredRead::Whole ? static_cast<int>(content.size()) : -1;
    char* text = new char[content.size() + 1];
    memcpy(text, content.c_str(), content.size() + 1);
    return text;
}

int getVersion(u32* p_pnVersion) {
    if (p_pnVersion == nullptr)
        return -1;
    const std::string name = devicePath(kVersionFile);
    return loadFromFile(name.c_str(), reinterpret_cast<char*>(p_pnVersion), sizeof(u32)) > 0 ? SNS_SUCCESS
                                                                                             : -1;
}

StoredRead readVersionStamp(u32& p_nVersion) {
    std::string content;
    const StoredRead result = readStoredFile(devicePath(kVersionFile), content);
    if (result != StoredRead::Whole)
        return result;
    if (content.size() != sizeof(u32)) {
        SNS_REPORT("sizeof(u32) == getFileLen(version_file)", "file_name(%s) nSize(%d)\n",
                   devicePath(kVersionFile).c_str(), static_cast<int>(content.size()));
        return StoredRead::Failed;
    }
    memcpy(&p_nVersion, content.data(), sizeof(u32));
    return StoredRead::Whole;
}

int setVersion(u32 p_nVersion) {
    std::string name = devicePath(kVersionFile);
    // Only the whole stamp counts as written.
    return saveToFile(&name[0], reinterpret_cast<char*>(&p_nVersion), sizeof(u32)) == sizeof(u32)
               ? SNS_SUCCESS
               : -1;
}

// ---------------------------------------------------------------------------
// Diversity merge

int getDetailFieldTou32(const char* p_szDetail, const char* p_szField, u32* p_pnVal) {
    const char* value = nullptr;
    size_t length = 0;
    if (!findDetailField(p_szDetail, p_szField, value, length))
        return -1;
    char szVal[kDetailValueMax + 1] = {0};
    memcpy(szVal, value, length < kDetailValueMax ? length : kDetailValueMax);
    if (p_pnVal != nullptr)
        *p_pnVal = static_cast<u32>(strtol(szVal, nullptr, 10));
    return 0;
}

int getDetailFieldToStr(const char* p_szDetail, const char* p_szField, char* p_szVal) {
    const char* value = nullptr;
    size_t length = 0;
    if (!findDetailField(p_szDetail, p_szField, value, length))
        return -1;
    if (p_szVal != nullptr)
        memcpy(p_szVal, value, length < kDetailValueMax ? length : kDetailValueMax);
    return 0;
}

int updateStyleTab(TiXmlDocument* doc_style, const char* p_szOperate, const char* p_szTabKey,
                   const TiXmlElement* p_pNewTab) {
    TiXmlElement* root = doc_style == nullptr ? nullptr : doc_style->RootElement();
    TiXmlElement* tab_node = root == nullptr ? nullptr : root->FirstChildElement();
    if (tab_node == nullptr) {
        SNS_REPORT("NULL != (tab_node = doc_style->RootElement()->FirstChildElement())", "%s", "");
        return 0;
    }
    if (p_szOperate == nullptr || p_szTabKey == nullptr)
        return 0;
    for (; tab_node != nullptr; tab_node = tab_node->NextSiblingElement()) {
        const char* key = tab_node->Attribute("key");
        if (key != nullptr && strcmp(key, p_szTabKey) == 0)
            break;
    }
    if (tab_node == nullptr)
        return 0;

    if (strcmp(p_szOperate, "Modify") == 0) {
        if (p_pNewTab != nullptr) {
            root->InsertAfterChild(tab_node, *p_pNewTab);
            root->RemoveChild(tab_node);
        }
    } else if (strcmp(p_szOperate, "AddAfter") == 0) {
        if (p_pNewTab != nullptr)
            root->InsertAfterChild(tab_node, *p_pNewTab);
    } else if (strcmp(p_szOperate, "Delete") == 0) {
        root->RemoveChild(tab_node);
    }
    return 0;
}

int mergeStyle(int p_nChannelID, ModuleConfig* p_pModuleConfig, char** ui_style, char* ui_styleDiversity) {
    const char* szDetail = p_pModuleConfig == nullptr ? "" : p_pModuleConfig->szDetail;
    TiXmlDocument doc_style;
    SNS_CHECK(LoadMem(doc_style, ui_style == nullptr ? nullptr : *ui_style, TIXML_ENCODING_UTF8),
              "doc_style.LoadMem(*ui_style, TIXML_ENCODING_UTF8)", "%s", "");
    TiXmlDocument doc_style_div;
    SNS_CHECK(LoadMem(doc_style_div, ui_styleDiversity, TIXML_ENCODING_UTF8),
              "doc_style_div.LoadMem(ui_styleDiversity, TIXML_ENCODING_UTF8)", "%s", "");

    TiXmlElement* node_first = doc_style_div.RootElement();
    if (node_first == nullptr)
        SNS_REPORT("NULL != (node_first = doc_style_div.RootElement())", "%s", "");
    std::vector<std::string> items;
    for (; node_first != nullptr; node_first = node_first->NextSiblingElement()) {
        for (const TiXmlAttribute* modi_attr = node_first->FirstAttribute(); modi_attr != nullptr;
             modi_attr = modi_attr->Next()) {
            SNS_DBG("modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr->Name(), modi_attr->Value());
            char nVal[kDetailValueMax + 1] = {0};
            bool holds = false;
            if (getDetailFieldToStr(szDetail, modi_attr->Name(), nVal) == 0) {
                items.clear();  // the host's split may append
                StringHandler::split(modi_attr->Value(), items, ",");
                holds = detailAgrees(nVal, modi_attr->Value());
                for (size_t i = 0; !holds && i < items.size(); ++i) holds = detailAgrees(nVal, items[i]);
            }
            if (!holds) {
                SNS_DBG("modi_attr->Name()(%s), modi_attr->Value()(%s) nVal(%s)\n", modi_attr->Name(),
                        modi_attr->Value(), nVal);
                continue;
            }
            SNS_DBG("modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr->Name(), modi_attr->Value());
            const TiXmlElement* node_second = node_first->FirstChildElement();
            if (node_second == nullptr)
                SNS_REPORT("NULL != (node_second = node_first->FirstChildElement())", "%s", "");
            for (; node_second != nullptr; node_second = node_second->NextSiblingElement()) {
                SNS_DBG("modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr->Name(),
                        modi_attr->Value());
                updateStyleTab(&doc_style, node_second->Value(), node_second->Attribute("tab_key"),
                               node_second->FirstChildElement());
                SNS_DBG("modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr->Name(),
                        modi_attr->Value());
            }
            break;
        }
    }

    char szName[64];
    snprintf(szName, sizeof(szName), kMergeStyleFile, p_nChannelID);
    const std::string filename = devicePath(szName);
    mkdir(devicePath("/tmp").c_str(), 01777);  // present on the device; made in a fresh root
    std::string saved = savedForm(doc_style);
    std::string target = filename;
    const bool bSaved = saveToFile(&target[0], &saved[0], static_cast<INT64>(saved.size()), false) ==
                        static_cast<int>(saved.size());
    if (sensorLevelAbove(6)) {
        const std::string printed = getXmlString(doc_style);
        SNS_INFO("%s\n", printed.c_str());
    }

    if (ui_style == nullptr)
        return SNS_SUCCESS;
    if (!bSaved) {
        // The copy on disk is missing or stale (reported above): the merged text
        // comes from memory, so the channel keeps its whole style.
        delete[] * ui_style;
        *ui_style = new char[saved.size() + 1];
        memcpy(*ui_style, saved.c_str(), saved.size() + 1);
        return SNS_SUCCESS;
    }
    int nRead = 0;
    char* reread = loadWholeText(filename.c_str(), nRead);
    SNS_CHECK(nRead > 0, "loadFromFile(filename, *ui_style, file_len) > 0", "%s", "");
    delete[] * ui_style;
    if (nRead > 0) {
        *ui_style = reread;
        return SNS_SUCCESS;
    }
    // The copy could not be read back: the merged text from memory.
    delete[] reread;
    *ui_style = new char[saved.size() + 1];
    memcpy(*ui_style, saved.c_str(), saved.size() + 1);
    return SNS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Capability-driven style

int getDnaStyle(int p_channelID, const char* szStyle, std::string& strDnaStyle, bool p_bShowWDRFalg,
                bool p_bShowLDCFlag) {
    FlatStyle flat;
    if (trimmedStyle(p_channelID, szStyle, p_bShowWDRFalg, p_bShowLDCFlag, &flat, strDnaStyle)) {
        strDnaStyle.clear();
        flat.print(strDnaStyle);
    }
    return SNS_SUCCESS;
}

int getDnaStyleTinyXml(int p_channelID, const char* szStyle, std::string& strDnaStyle, bool p_bShowWDRFalg,
                       bool p_bShowLDCFlag) {
    trimmedStyle(p_channelID, szStyle, p_bShowWDRFalg, p_bShowLDCFlag, nullptr, strDnaStyle);
    return SNS_SUCCESS;
}

int doDnaStyle(TiXmlElement* p_pElement, int p_nCmd, const ia_dynamic_params_attr_st* p_pParam) {
    DomStyle dom;
    return dnaStyleOn(dom, p_pElement, p_nCmd, p_pParam, SNS_SITE());
}

int doCustomizeStyle(TiXmlElement* p_pElement, int p_nCmd, ia_dynamic_params_attr_st* p_pParam) {
    DomStyle dom;
    return customizeStyleOn(dom, p_pElement, p_nCmd, p_pParam);
}

int getNodebyCmdId(TiXmlElement* p_pElement, int p_nCmd, TiXmlElement*& p_pNode) {
    DomStyle dom;
    return nodeByIdOn(dom, p_pElement, p_nCmd, p_pNode);
}

int getDnaValbyCmdId(TiXmlElement* p_pElement, int p_nCmd, int& p_nVal) {
    DomStyle dom;
    return dnaValueOn(dom, p_pElement, p_nCmd, p_nVal);
}

int DeleteNode(TiXmlElement* p_pRoot, TiXmlElement* p_pNode) {
    DomStyle dom;
    return deleteNodeOn(dom, p_pRoot, p_pNode);
}

int ModifyNodebyCmdId(TiXmlElement* p_pElement, int p_nCmd) {
    const char* enableList = nullptr;
    if (p_nCmd == KEY_HLC_SWITCH) {
        enableList = "128";
    } else if (p_nCmd == KEY_BLC_SWITCH) {
        enableList = "112";
    } else {
        return 0;
    }
    auto action = [&](TiXmlElement* element) {
        element->SetAttribute("enable_list", enableList);
        return 0;
    };
    DomStyle dom;
    return dom.forEachWithId(p_pElement, p_nCmd, action);
}

// ---------------------------------------------------------------------------
// Factory values

int getFctData(int p_channelID, char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum, bool p_bShowWDRFalg,
               bool p_bShowLDCFlag) {
    FlatStyle flat;
    return getFctData(p_channelID, p_szStyle, p_pKeyVal, p_pnKeyValNum, p_bShowWDRFalg, p_bShowLDCFlag,
                      &flat);
}

int getFctDataTinyXml(int p_channelID, char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum,
                      bool p_bShowWDRFalg, bool p_bShowLDCFlag) {
    return getFctData(p_channelID, p_szStyle, p_pKeyVal, p_pnKeyValNum, p_bShowWDRFalg, p_bShowLDCFlag,
                      nullptr);
}

int style2KeyVal(TiXmlElement* p_pElement, KeyVal* p_pKeyVal, u32* p_pnKeyValNum) {
    if (p_pElement == nullptr || p_pnKeyValNum == nullptr)
        return 0;
    DomStyle dom;
    collectKeyVals(dom, p_pElement, p_pKeyVal, p_pnKeyValNum, SNS_SITE());
    return 0;
}
