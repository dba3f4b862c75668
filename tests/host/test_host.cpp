// The host stand-in, the simulated image-adjust layer and the video module.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Function.h"
#include "HostControl.h"
#include "HostServices.h"
#include "IaSim.h"
#include "TestSupport.h"
#include "VideoSim.h"

using testsupport::SensorTest;
using testsupport::StdoutCapture;

namespace {

// path("x") and root()->writeFile("/x") name the same file under the fixture's root, which lets a
// test prepare a file one way and open it the other.
class HostFileTest : public SensorTest {
  protected:
    std::string path(const std::string& name) { return root()->at("/" + name); }
};

TEST_F(HostFileTest, ModesLengthAndShortRead) {
    KTFile file;
    EXPECT_FALSE(file.open(path("missing").c_str()));  // read mode needs an existing file

    char data[] = "abcdef";
    ASSERT_TRUE(file.open(path("f").c_str(), KTFile::modeWrite | KTFile::modeTruncate));
    EXPECT_EQ(6, file.write(data, 6));
    EXPECT_EQ(6, file.getLength());
    file.close();

    // Truncating replaces the whole content.
    ASSERT_TRUE(file.open(path("f").c_str(), KTFile::modeWrite | KTFile::modeTruncate));
    // Three bytes over a file of six: the length of 3 read below shows that the old tail is gone.
    EXPECT_EQ(3, file.write(data, 3));
    file.close();

    ASSERT_TRUE(file.open(path("f").c_str()));
    EXPECT_EQ(3, file.getLength());
    // Zero-filled, so the three bytes read are followed by a terminator for EXPECT_STREQ.
    char buf[16] = {};
    EXPECT_EQ(3, file.read(buf, sizeof(buf)));  // short read reports what it moved
    EXPECT_STREQ("abc", buf);
    // The end of the file reads as 0, while a closed file gives -1 for both read and length.
    EXPECT_EQ(0, file.read(buf, sizeof(buf)));
    EXPECT_EQ(-1, file.write(data, 1));  // read-only stream
    file.close();
    EXPECT_EQ(-1, file.read(buf, 1));
    EXPECT_EQ(-1, file.getLength());
}

TEST_F(HostFileTest, LinesWithoutLineEnds) {
    // Covers both line ends, an empty line in the middle and a last line without a line end. The
    // empty line has to stay in the result, and the last line must not be lost.
    root()->writeFile("/lines", "one\r\ntwo\n\nlast");
    KTFile file;
    EXPECT_TRUE(file.ReadLines().empty());  // not open
    EXPECT_FALSE(file.open(path("nothing").c_str()));
    EXPECT_TRUE(file.ReadLines().empty());

    ASSERT_TRUE(file.open(path("lines").c_str()));
    const std::vector<std::string> expected = {"one", "two", "", "last"};
    EXPECT_EQ(expected, file.ReadLines());
    // ReadLines leaves the stream where it was.
    FILE* fp = file.getFileHandle();
    EXPECT_EQ("one", KTFile::ReadOneLine(fp));
    EXPECT_EQ("two", KTFile::ReadOneLine(fp));
    EXPECT_EQ("", KTFile::ReadOneLine(fp));
    EXPECT_EQ("last", KTFile::ReadOneLine(fp));
    // The end of the file gives the same "" as the blank line above it, so the return value alone
    // can't tell a caller when to stop.
    EXPECT_EQ("", KTFile::ReadOneLine(fp));
    EXPECT_EQ("", KTFile::ReadOneLine(nullptr));
}

// A fault is set by a part of the file name, so "short" hits short.cfg. Each section uses a name
// of its own, which keeps the faults injected earlier from touching its file.
TEST_F(HostFileTest, InjectedFaults) {
    char data[] = "0123456789";
    KTFile file;

    hostsim::injectFileFault("nope", hostsim::FileFault::FailOpen, ENOSPC);
    // Cleared first, so the ENOSPC checked below can only come from this open.
    errno = 0;
    EXPECT_FALSE(file.open(path("nope.cfg").c_str(), KTFile::modeWrite | KTFile::modeTruncate));
    EXPECT_EQ(ENOSPC, errno);
    struct stat st;
    EXPECT_NE(0, stat(path("nope.cfg").c_str(), &st));  // nothing created

    // The last argument is the number of bytes that still get through: of the 10 offered, 4 are
    // written, and both the return value and the length say so.
    hostsim::injectFileFault("short", hostsim::FileFault::ShortWrite, 0, 4);
    ASSERT_TRUE(file.open(path("short.cfg").c_str(), KTFile::modeWrite | KTFile::modeTruncate));
    EXPECT_EQ(4, file.write(data, 10));
    EXPECT_EQ(4, file.getLength());
    file.close();

    // Unlike FailOpen, this fault lets the open succeed and shows only at the write.
    hostsim::injectFileFault("bad", hostsim::FileFault::WriteError, EIO);
    ASSERT_TRUE(file.open(path("bad.cfg").c_str(), KTFile::modeWrite | KTFile::modeTruncate));
    errno = 0;
    EXPECT_EQ(-1, file.write(data, 10));
    EXPECT_EQ(EIO, errno);
    file.close();

    root()->writeFile("/unreadable.cfg", "abc");
    hostsim::injectFileFault("unreadable", hostsim::FileFault::FailRead);
    ASSERT_TRUE(file.open(path("unreadable.cfg").c_str()));
    char buf[4];
    EXPECT_EQ(-1, file.read(buf, 3));
    file.close();

    // The same file reads normally once the faults are lifted, so the failure came from the
    // injected fault and not from the file.
    hostsim::clearFileFaults();
    ASSERT_TRUE(file.open(path("unreadable.cfg").c_str()));
    EXPECT_EQ(3, file.read(buf, 3));
}

TEST_F(HostFileTest, LoggerRotatesWithinSizeAndCount) {
    const std::string log = path("SensorError.log");
    {
        // The inner block ends the logger before the file is read back. The second text has no
        // line end, and the expected content shows that writeLog adds one.
        KTLogger logger;
        ASSERT_TRUE(logger.init(log.c_str(), 10240, 3));
        EXPECT_TRUE(logger.writeLog("[sensor assert]", "file:a.cpp fun:f line:1\n"));
        EXPECT_TRUE(logger.writeLog("[sensor warn]", "no newline"));
    }
    EXPECT_EQ("[sensor assert] file:a.cpp fun:f line:1\n[sensor warn] no newline\n",
              root()->readFile("/SensorError.log"));

    const std::string text(100, 'x');
    // A new logger for each line means rotation has to work from the files on disk, not from a
    // size remembered in memory. A line takes 119 to 121 bytes, so 1000 of them come to about 120
    // kB, far more than three files of 10240 bytes hold, and the oldest lines must drop out.
    for (int i = 0; i < 1000; ++i) {
        KTLogger logger;
        logger.init(log.c_str(), 10240, 3);
        logger.writeLog("[sensor assert]", (std::to_string(i) + " " + text + "\n").c_str());
    }
    for (const char* suffix : {"", ".1", ".2"}) {
        struct stat st;
        ASSERT_EQ(0, stat((log + suffix).c_str(), &st)) << suffix;
        EXPECT_LE(st.st_size, 10240) << suffix;
        // The lower bound shows that a file is nearly full before it is rotated. It holds for the
        // current file too, which needs at least 75 lines of 121 bytes (9075), so changing the
        // loop count or the text length can break this check.
        EXPECT_GT(st.st_size, 9000) << suffix;
    }
    struct stat st;
    // The limit of 3 counts the current file, so ".2" is the oldest one kept.
    EXPECT_NE(0, stat((log + ".3").c_str(), &st));
    const std::string current = root()->readFile("/SensorError.log");
    EXPECT_NE(std::string::npos, current.find("[sensor assert] 999 " + text + "\n"));
    EXPECT_EQ('\n', current.back());
    // The newest rotated file continues where the current one starts.
    const std::string previous = root()->readFile("/SensorError.log.1");
    // "[sensor assert] " is 16 characters long, so stoi starts at the line's number and stops at
    // the space behind it. The number just before it must be in ".1", which shows that no line is
    // lost at a rotation.
    const int firstCurrent = std::stoi(current.substr(16));
    EXPECT_NE(std::string::npos, previous.find("[sensor assert] " + std::to_string(firstCurrent - 1) + " "));

    KTLogger silent;
    // The directory doesn't exist. The result of init is ignored here, and the failure must show
    // as false from writeLog.
    silent.init(root()->at("/no/such/dir/log").c_str(), 10240, 3);
    EXPECT_FALSE(silent.writeLog("[sensor assert]", "lost"));
}

// Atomic because the thread under test counts up while the test reads. They are shared by the
// whole program, so the test sets them to zero first.
std::atomic<int> g_bodyCalls{0};
std::atomic<int> g_secondCalls{0};
std::atomic<int> g_thirdCalls{0};
int countBody() {
    ++g_bodyCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
int countSecond() {
    return ++g_secondCalls;
}
int countThird() {
    return ++g_thirdCalls;
}

// Polls about once a millisecond, up to 2000 times, then asks once more for the result. A slow
// machine thus gets about two seconds, while a quick one goes on at once.
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
}

TEST(HostThread, StartStopRestart) {
    g_bodyCalls = g_secondCalls = g_thirdCalls = 0;
    // The first callable is the body, run over and over; the other two run once per start and
    // stop, as their counts of 1 and then 2 show.
    GThread thread(function<int>(countBody), "SensorThread", function<int>(countSecond),
                   function<int>(countThird));
    EXPECT_TRUE(thread.stop());  // not running yet

    ASSERT_TRUE(thread.start());
    EXPECT_FALSE(thread.start());
    EXPECT_TRUE(eventually([] { return g_bodyCalls >= 3; }));
    EXPECT_TRUE(thread.stop());
    const int afterStop = g_bodyCalls;
    EXPECT_EQ(1, g_secondCalls);
    EXPECT_EQ(1, g_thirdCalls);
    // A pass of the body takes about 1 ms, so a thread still running would raise the count well
    // within these 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(afterStop, g_bodyCalls);  // no pass after stop returned

    ASSERT_TRUE(thread.start());
    // The counters are not reset for the second run, so the new passes are counted from afterStop.
    EXPECT_TRUE(eventually([&] { return g_bodyCalls >= afterStop + 3; }));
    EXPECT_TRUE(thread.stop());
    EXPECT_EQ(2, g_secondCalls);
    EXPECT_EQ(2, g_thirdCalls);
    EXPECT_EQ(0, GThread::emptyFun());
}

// A callable that counts its calls and its deletion.
std::atomic<int> g_deleted{0};
// Its destructor counts, so a test can tell exactly when the last SafePointer lets go of it.
struct CountingCallable : function_obj_base<int> {
    ~CountingCallable() override { ++g_deleted; }
    int operator()() override { return 42; }
};
using CallablePtr = SafePointer<function_obj_base<int>>;

std::atomic<int> g_plainCalls{0};
int plainFunction() {
    return ++g_plainCalls;
}

TEST(HostRefCount, CopiesShareOneCallable) {
    g_deleted = 0;
    {
        // The pointers live on the heap so that the test picks the order of deletion. The original
        // goes first and the middle copy last, which shows that no copy depends on the one it was
        // made from.
        CallablePtr* first = new CallablePtr(new CountingCallable);
        CallablePtr* second = new CallablePtr(*first);
        CallablePtr* third = new CallablePtr(*second);
        EXPECT_EQ(first->get(), third->get());
        delete first;
        delete third;
        EXPECT_EQ(0, g_deleted);
        EXPECT_EQ(42, (*second->get())());
        delete second;
        EXPECT_EQ(1, g_deleted);
    }

    g_plainCalls = 0;
    function<int>* f1 = new function<int>(plainFunction);
    function<int>* f2 = new function<int>(*f1);
    // f3 is a copy of a copy and must still reach plainFunction after both sources are deleted;
    // the results 1 and 2 come from its call counter.
    function<int> f3(*f2);
    delete f1;
    delete f2;
    EXPECT_EQ(1, f3());
    EXPECT_EQ(2, f3());
}

// Eight threads make 500 rounds of two copies each, 8000 in all, on one count. A lost update could
// delete the callable too early or not at all. While shared lives there must be no deletion, and
// leaving the block must bring exactly one.
TEST(HostRefCount, CopiesOnManyThreads) {
    g_deleted = 0;
    {
        CallablePtr shared(new CountingCallable);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&shared] {
                for (int i = 0; i < 500; ++i) {
                    CallablePtr copy(shared);
                    CallablePtr again(copy);
                }
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(0, g_deleted);
    }
    EXPECT_EQ(1, g_deleted);
}

TEST(HostRefCount, NullPointersRaise) {
    g_deleted = 0;
    CallablePtr released(new CountingCallable);
    released.dec_reference();  // the last reference: deletes and nulls the pointer
    EXPECT_EQ(1, g_deleted);
    EXPECT_EQ(nullptr, released.get());
    {
        StdoutCapture out;
        EXPECT_THROW(CallablePtr copy(released), KTRuntimeError);
        // "17function_obj_baseIiE" is the type name as typeid gives it under the Itanium C++ ABI:
        // a name of 17 characters with int as its template argument. The expected text therefore
        // depends on the compiler's ABI, and renaming the class changes it.
        EXPECT_EQ("SafePointer Report:17function_obj_baseIiE Construct from NULL <T>pointer\n", out.take());
    }
    {
        StdoutCapture out;
        // Written as try and catch rather than EXPECT_THROW because the message is checked as
        // well. The text in what() has no line end, unlike the printed report above.
        try {
            CallablePtr fromNull(nullptr);
            FAIL() << "no exception";
        } catch (const KTRuntimeError& e) {
            EXPECT_STREQ("SafePointer Report:17function_obj_baseIiE Construct from NULL original pointer",
                         e.what());
        }
        out.take();
    }
}

// Traces one count by hand: it starts at 1, goes to 2 with inc_reference, then back to 1 and 0.
// From 0 inc_reference answers 0, which tells a caller that the object is gone.
TEST(HostRefCount, CountSemantics) {
    int object = 0;
    ref_count* count = RefCountManager::getInstance()->retrieveRefCount(&object, "int");
    EXPECT_EQ(RefCountManager::getInstance(), RefCountManager::getInstance());
    EXPECT_EQ(&object, count->getPointer());
    EXPECT_EQ(0, count->lock());
    EXPECT_NE(0, count->inc_reference());
    EXPECT_EQ(1, count->dec_reference());
    EXPECT_EQ(0, count->dec_reference());
    EXPECT_EQ(0, count->inc_reference());  // gone: cannot be revived
    // The lock is released before the count goes back to the manager.
    count->unLock();
    RefCountManager::getInstance()->returnbackRefCount(count, "int");
}

class HostInfoTest : public SensorTest {};

TEST_F(HostInfoTest, MachineInfoFile) {
    const std::string file = "/mnt/mtd/code/factory_setting/machineinfo.ini";
    MachineInfo info;
    EXPECT_EQ(0, info.getDeviceType());
    EXPECT_FALSE(SystemInfoParser::parseMachineInfo(root()->at(file), info));

    // One file with the awkward cases: a comment, blanks around key and value, CR LF line ends, an
    // unknown key and a value with its own '='. "013" must give 13, so it is read as decimal
    // (octal would give 11), and "A=B" shows that only the first '=' splits.
    root()->writeFile(
        file,
        "# factory\r\n  deviceType = 013 \r\nhardwareModel=Hi3516AV200Thermal\nother=1\nhardwareCode=A=B\n");
    ASSERT_TRUE(SystemInfoParser::parseMachineInfo(root()->at(file), info));
    EXPECT_EQ(13, info.getDeviceType());
    EXPECT_EQ("Hi3516AV200Thermal", info.getHardwareModel());
    EXPECT_EQ("A=B", info.getHardwareCode());

    // No deviceType at all, an empty one, one with trailing letters and one commented out: each
    // must fail and leave the type at 0. A fresh MachineInfo per case keeps an earlier value from
    // hiding a partial write.
    for (const char* bad : {"hardwareModel=X\n", "deviceType=\n", "deviceType=12abc\n", "#deviceType=4\n"}) {
        root()->writeFile(file, bad);
        MachineInfo other;
        EXPECT_FALSE(SystemInfoParser::parseMachineInfo(root()->at(file), other)) << bad;
        EXPECT_EQ(0, other.getDeviceType()) << bad;
    }
}

TEST_F(HostInfoTest, ModuleConfigurationMatchesModelAndCode) {
    const std::string file = "/hd1/moduleConfig/moduleConfig.xml";
    std::vector<ModuleConfigure> out;
    EXPECT_FALSE(ModuleConfigureParser::parse(root()->at(file), "M", "C", out));

    // Asked for model "M" and code "C", module 1 drops out by its model and module 4 by its code.
    // Module 2 matches through the "*", and module 3 because an attribute it doesn't have sets no
    // condition. The matches come out in file order.
    root()->writeFile(file,
                      "<?xml version=\"1.0\"?>\n<moduleConfig>\n"
                      "<module id=\"1\" hardwareModel=\"Other\"><detail>(a=1)</detail></module>\n"
                      "<module id=\"2\" hardwareModel=\"M\" hardwareCode=\"*\"><parameters>p2</parameters>"
                      "<detail>(max_scheme=4)(lensId=3)</detail></module>\n"
                      "<module id=\"3\"><detail>(isInfrared=17)</detail></module>\n"
                      "<module id=\"4\" hardwareModel=\"M\" hardwareCode=\"D\"/>\n"
                      "</moduleConfig>\n");
    ASSERT_TRUE(ModuleConfigureParser::parse(root()->at(file), "M", "C", out));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(2, out[0].getModuleId());
    EXPECT_EQ("p2", out[0].getParameters());
    EXPECT_EQ("(max_scheme=4)(lensId=3)", out[0].getDetail());
    EXPECT_EQ(3, out[1].getModuleId());
    // A child element that isn't there reads as an empty string, not as a failure.
    EXPECT_EQ("", out[1].getParameters());
    EXPECT_EQ("(isInfrared=17)", out[1].getDetail());

    std::vector<ModuleConfigure> none;
    // A valid file without a match and a file cut off in mid-element both give false and add
    // nothing to the list.
    root()->writeFile(file, "<moduleConfig><module id=\"1\" hardwareCode=\"Z\"/></moduleConfig>");
    EXPECT_FALSE(ModuleConfigureParser::parse(root()->at(file), "M", "C", none));
    root()->writeFile(file, "<moduleConfig><module");
    EXPECT_FALSE(ModuleConfigureParser::parse(root()->at(file), "M", "C", none));
    EXPECT_TRUE(none.empty());
}

TEST(HostText, Split) {
    struct Case {
        const char* text;
        const char* sep;
        std::vector<std::string> parts;
    };
    // A text with n separators gives n + 1 parts, so empty parts stay and an empty text is one
    // empty part. An empty separator leaves the text whole.
    const Case cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}}, {"a,,b", ",", {"a", "", "b"}}, {"", ",", {""}},
        {",a,", ",", {"", "a", ""}},     {"a::b", "::", {"a", "b"}},    {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        // Starts with an old entry to show that split replaces the content of the vector and does
        // not append to it.
        std::vector<std::string> parts = {"stale"};
        StringHandler::split(c.text, parts, c.sep);
        EXPECT_EQ(c.parts, parts) << c.text;
    }
}

class HostSystemTest : public SensorTest {};

TEST_F(HostSystemTest, ShellCommandStatusAndTimeout) {
    const std::string victim = root()->at("/victim.cfg");
    root()->writeFile("/victim.cfg", "x");
    const std::string rm = "rm -f '" + victim + "'";
    EXPECT_EQ(0, sy_system(rm.c_str(), 30));
    EXPECT_FALSE(root()->exists("/victim.cfg"));
    // The result is the command's own exit code, not the raw wait status, in which 3 would appear
    // as 768.
    EXPECT_EQ(3, sy_system("exit 3", 30));

    const auto start = std::chrono::steady_clock::now();
    // A command that outlives its limit of 1 second gives -1. The bound of 5 seconds shows that
    // the call did not wait for the sleep of 20 to end.
    EXPECT_EQ(-1, sy_system("sleep 20", 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Commands are recorded in call order, including those that fail or run out of time.
    const std::vector<std::string> expected = {rm, "exit 3", "sleep 20"};
    EXPECT_EQ(expected, hostsim::systemCommands());
}

TEST_F(HostSystemTest, WaitsAndClock) {
    // KetraTime takes seconds and microseconds, so the two waits add up to 1500000 recorded
    // microseconds.
    KetraTime::wait(KetraTime(1, 0));
    KetraTime::wait(KetraTime(0, 500000));
    EXPECT_EQ(2, hostsim::waitCount());
    EXPECT_EQ(1500000, hostsim::waitedMicros());

    hostsim::setWaitScale(0.01);  // 1 s becomes 10 ms
    const auto start = std::chrono::steady_clock::now();
    KetraTime::wait(KetraTime(1, 0));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(9));
    // The bound is wide for slow machines but still below the full second that an unscaled wait
    // would take.
    EXPECT_LT(took, std::chrono::milliseconds(900));
    hostsim::setWaitScale(0);

    hostsim::setClock(23, 59);
    KTDateTime now = KTDeviceTime::getCurrentTime();
    EXPECT_EQ(23, now.wHour);
    EXPECT_EQ(59, now.wMinute);
    hostsim::clearClock();
    now = KTDeviceTime::getCurrentTime();
    // With the real clock back, the hour can't be known, so only its range is checked.
    EXPECT_LT(now.wHour, 24);
    EXPECT_GE(now.wYear, 2020);
}

class IaSimTest : public SensorTest {};

// Each command has a record of its own length in 32-bit words. The eight input words all differ,
// so the call log shows exactly how many were taken: 145 logs {11, 12, 13}, 34 only {11} and 178
// none.
TEST_F(IaSimTest, RecordSizesBySetAndGet) {
    struct Case {
        int cmd;
        size_t words;
    };
    const Case cases[] = {{145, 3}, {146, 3}, {154, 3}, {149, 4}, {152, 4}, {2816, 4}, {178, 0}, {34, 1}};
    for (const Case& c : cases) {
        iasim::clearCalls();
        s32 in[8] = {11, 12, 13, 14, 15, 16, 17, 18};
        ASSERT_EQ(0, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(c.cmd), IA_CMD_OPT_SET, in));
        std::vector<iasim::Call> log = iasim::callsOf(c.cmd, IA_CMD_OPT_SET);
        ASSERT_EQ(1u, log.size()) << c.cmd;
        EXPECT_EQ(std::vector<s32>(in, in + c.words), log[0].words) << c.cmd;
        // These two can't be read back this way: a get of 2816 fills just its fourth word, as
        // SpecialCommands shows, and 178 carries no words.
        if (c.cmd == 2816 || c.cmd == 178)
            continue;

        s32 out[8];
        // Every untouched word then reads 0x55555555, which gives away a write behind the record.
        // The longest record has 4 words, so out[c.words] stays inside the 8.
        memset(out, 0x55, sizeof(out));
        ASSERT_EQ(0, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(c.cmd), IA_CMD_OPT_GET, out));
        EXPECT_EQ(std::vector<s32>(in, in + c.words), std::vector<s32>(out, out + c.words)) << c.cmd;
        EXPECT_EQ(0x55555555, out[c.words]) << c.cmd;  // nothing written past the record
        // Another channel keeps its own values.
        memset(out, 0x55, sizeof(out));
        ASSERT_EQ(0, ia_ioctrl_v2(1, static_cast<ia_cmd_e>(c.cmd), IA_CMD_OPT_GET, out));
        EXPECT_EQ(0, out[0]) << c.cmd;
    }
}

TEST_F(IaSimTest, SpecialCommands) {
    // 1606 writes a single byte.
    unsigned char heat[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // A stored 5 comes back as 1, and the neighbouring 0xAA shows that just one byte is written.
    iasim::setValue(0, 1606, 5);
    ASSERT_EQ(0, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(1606), IA_CMD_OPT_GET, heat));
    EXPECT_EQ(1, heat[0]);
    EXPECT_EQ(0xAA, heat[1]);

    // 2496: 50 bytes, not terminated when the text fills them.
    char version[60];
    memset(version, 'Z', sizeof(version));
    iasim::setVersionText(std::string(70, 'v'));
    ASSERT_EQ(0, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(2496), IA_CMD_OPT_GET, version));
    EXPECT_EQ(std::string(50, 'v'), std::string(version, 50));
    EXPECT_EQ('Z', version[50]);
    iasim::setVersionText("V1.2");
    ASSERT_EQ(0, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(2496), IA_CMD_OPT_GET, version));
    EXPECT_STREQ("V1.2", version);
    // A short text is padded with zeros to the full 50 bytes, so nothing of the 70-character text
    // before it remains.
    EXPECT_EQ(std::string(50 - 4, '\0'), std::string(version + 4, 46));

    // 2816 get fills only the fourth word.
    ia_sensor_check_st check = {1, 2, 3, 0};
    iasim::setSensorCheckResult(77);
    ASSERT_EQ(0, ia_ioctrl_v2(0, IA_CMD_SENSOR_CHECK, IA_CMD_OPT_GET, &check));
    EXPECT_EQ(1, check.param1);
    EXPECT_EQ(3, check.param3);
    EXPECT_EQ(77, check.result);

    // Day/night state per channel, set and get.
    iasim::setDayNight(1, 1);
    s32 dn = -1;
    ASSERT_EQ(0, ia_ioctrl_v2(1, IA_CMD_DN_STATE, IA_CMD_OPT_GET, &dn));
    EXPECT_EQ(1, dn);
    ASSERT_EQ(0, ia_ioctrl_v2(0, IA_CMD_DN_STATE, IA_CMD_OPT_GET, &dn));
    EXPECT_EQ(0, dn);

    // Dynamic command list and exec status.
    ia_dynamic_cmd_list_st list{};
    ASSERT_EQ(0, ia_ioctrl_v2(0, IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &list));
    EXPECT_EQ(0u, list.cmd_cnt);
    iasim::setDynamicCmds({34, 35});
    ASSERT_EQ(0, ia_ioctrl_v2(0, IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &list));
    EXPECT_EQ(2u, list.cmd_cnt);
    EXPECT_EQ(35u, list.cmd_list[1]);
    s32 status = -1;
    iasim::setExecStatus(300, 2);
    ASSERT_EQ(0, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(300), IA_CMD_OPT_GET_EXEC_STATUS, &status));
    EXPECT_EQ(2, status);
}

TEST_F(IaSimTest, RangesAndCorrection) {
    ia_dynamic_params_attr_st record;
    // Filled with a pattern first, so the zeros below must come from the call: a command without a
    // range still clears the record as far as its last item.
    memset(&record, 0x33, sizeof(record));
    ASSERT_EQ(0, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(40), IA_CMD_OPT_GET_PARAM_RNAGE, &record));
    EXPECT_EQ(0u, record.items_cnt);
    EXPECT_EQ(0, record.item[63]);

    // The default comes before the list; the minimum 10 and maximum 30 are taken from the list
    // itself.
    iasim::setRangeList(40, 20, {10, 20, 30});
    ASSERT_EQ(0, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(40), IA_CMD_OPT_GET_PARAM_RNAGE, &record));
    EXPECT_EQ(3u, record.items_cnt);
    EXPECT_EQ(20, record.default_val);
    EXPECT_EQ(10, record.min_val);
    EXPECT_EQ(30, record.max_val);

    // A value moves to the nearest one in the list: 24 is 4 away from 20 and 6 from 30, so it
    // becomes 20, while 26 becomes 30. Values outside the list go to its ends.
    const int corrections[][2] = {{5, 10}, {10, 10}, {24, 20}, {26, 30}, {99, 30}, {-7, 10}};
    for (const auto& c : corrections) {
        s32 value = c[0];
        ASSERT_EQ(0, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(40), IA_CMD_OPT_CORRECT_PARAM, &value));
        EXPECT_EQ(c[1], value) << c[0];
    }
    s32 free = 12345;  // no range: unchanged
    ASSERT_EQ(0, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(41), IA_CMD_OPT_CORRECT_PARAM, &free));
    EXPECT_EQ(12345, free);
}

TEST_F(IaSimTest, FailuresAndBadInput) {
    // The refused set must return the chosen code and store nothing, yet it still appears in the
    // call log with its words.
    iasim::setFailure(34, IA_CMD_OPT_SET, -5);
    s32 value = 60;
    EXPECT_EQ(-5, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(34), IA_CMD_OPT_SET, &value));
    int stored = 0;
    EXPECT_FALSE(iasim::getValue(0, 34, stored));  // a failed set changes nothing
    ASSERT_EQ(1u, iasim::callsOf(34).size());
    EXPECT_EQ(std::vector<s32>{60}, iasim::callsOf(34)[0].words);

    // A result of 0 takes the failure away again.
    iasim::setFailure(34, IA_CMD_OPT_SET, 0);
    EXPECT_EQ(0, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(34), IA_CMD_OPT_SET, &value));
    EXPECT_TRUE(iasim::getValue(0, 34, stored));
    EXPECT_EQ(60, stored);

    EXPECT_EQ(-1, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(34), IA_CMD_OPT_GET, nullptr));
    EXPECT_EQ(-1, ia_ioctrl_v2(0, static_cast<ia_cmd_e>(34), 9, &value));
    // The four are the refused set, the good set, the get without a record and the one with the
    // unknown option 9: bad calls are logged as well.
    EXPECT_EQ(4u, iasim::calls().size());

    iasim::reset();
    EXPECT_TRUE(iasim::calls().empty());
    EXPECT_FALSE(iasim::getValue(0, 34, stored));
}

// The stand-ins tell their listeners of each change of a value they hold,
// and of nothing else.
TEST_F(IaSimTest, ChangeListenersHearChangesOnly) {
    int heard = 0;
    const int id = iasim::addChangeListener([&] { ++heard; });
    s32 word = 60;
    struct Step {
        // The count in each step is the running total, and the calls share the variable word and
        // the simulator's state, so the steps only make sense in this order.
        std::function<void()> call;
        int heard;  // after it
    };
    const Step steps[] = {
        {[&] { ia_ioctrl_v2(0, static_cast<ia_cmd_e>(34), IA_CMD_OPT_SET, &word); }, 1},
        {[&] { ia_ioctrl_v2(0, static_cast<ia_cmd_e>(34), IA_CMD_OPT_SET, &word); }, 1},  // the same words
        {[&] { ia_ioctrl_v2(0, static_cast<ia_cmd_e>(34), IA_CMD_OPT_GET, &word); }, 1},
        {[&] { ia_ioctrl_v2(1, static_cast<ia_cmd_e>(34), IA_CMD_OPT_SET, &word); }, 2},  // another channel
        {[&] { iasim::setDayNight(0, 1); }, 3},
        {[&] { iasim::setDayNight(0, 1); }, 3},
        {[&] { iasim::setFailure(34, IA_CMD_OPT_SET, -1); }, 3},
        {[&] {
             word = 70;  // refused: nothing held changes
             ia_ioctrl_v2(0, static_cast<ia_cmd_e>(34), IA_CMD_OPT_SET, &word);
         },
         3},
        {[&] { iasim::reset(); }, 4},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        steps[i].call();
        EXPECT_EQ(steps[i].heard, heard) << "step " << i;
    }
    iasim::removeChangeListener(id);
    // This does change a held value, so the count staying at 4 shows that the listener is really
    // gone.
    iasim::setValue(0, 34, 1);
    EXPECT_EQ(4, heard);

    SimVideoStreamModule video;
    int told = 0;
    const int vid = video.addChangeListener([&] { ++told; });
    // A change is judged per channel and command: the first value counts, its repeat does not, the
    // same value on channel 2 does, and so does the new value 3 on channel 1. That makes three.
    video.notifySensorCommand(1, 8201, 2);
    video.notifySensorCommand(1, 8201, 2);
    video.notifySensorCommand(2, 8201, 2);
    video.notifySensorCommand(1, 8201, 3);
    EXPECT_EQ(3, told);
    video.removeChangeListener(vid);
    video.notifySensorCommand(1, 8201, 4);
    EXPECT_EQ(3, told);
}

TEST(VideoSim, BusyNotifyAndRecords) {
    SimVideoStreamModule video;
    EXPECT_FALSE(video.isBusy());
    // The next two queries answer busy and the third is free again. The 3 counted below leave out
    // the query made before this call.
    video.setBusyCount(2);
    EXPECT_TRUE(video.isBusy());
    EXPECT_TRUE(video.isBusy());
    EXPECT_FALSE(video.isBusy());
    EXPECT_EQ(3, video.busyQueries());

    // Results are set per command: command 7 now answers -3, while 8 keeps the default 0. The
    // notification that got -3 is recorded all the same.
    video.setResult(7, -3);
    EXPECT_EQ(-3, video.notifySensorCommand(1, 7, 100));
    EXPECT_EQ(0, video.notifySensorCommand(2, 8, 5));
    const std::vector<SimVideoStreamModule::Notify> n = video.notifications();
    ASSERT_EQ(2u, n.size());
    EXPECT_EQ(1, n[0].channel);
    EXPECT_EQ(100, n[0].value);
    EXPECT_EQ(8, n[1].command);

    video.setStreams({AVStreamParam(96, 1080), AVStreamParam(26, 480)});
    std::vector<AVStreamParam> streams;
    video.getAVStreamParams(streams);
    ASSERT_EQ(2u, streams.size());
    EXPECT_EQ(480, streams[1].getVideoHeight());

    LimitedFramesWDRModeParam param;
    EXPECT_EQ(0, param.getLimitWdr());
    video.setLimitedFrames(2, 1, 1, 0);
    // Channel 3 is only noted by the simulator, which answers with the values set just before;
    // limitedFramesChannel gives the channel back.
    video.getLimitedFramesWDRModeParam(3, param);
    EXPECT_EQ(2, param.getLimitFramesModeId());
    EXPECT_EQ(1, param.getLDCSupport());
    EXPECT_EQ(3, video.limitedFramesChannel());
}

}  // namespace
