// The Win32 side of process identities, run under Wine: how a recovery tells an installation
// that still runs from one that ended, also when its process id was given out again.

#include "processinfo.h"
#include "win32_test.h"

#include <windows.h>

#include <string>
#include <vector>

using namespace Win32Test;
using Platform::ProcessIdentity;

namespace {

// A child process of this test that waits until it is told to end, or ends at once.
class Child
{
public:
    // The child is this same executable, started with a switch that wmain answers before it builds
    // any case, so a child never runs the tests or starts children itself.
    explicit Child(bool waits)
    {
        wchar_t self[MAX_PATH + 1] = {};
        if (!GetModuleFileNameW(nullptr, self, MAX_PATH + 1))
            return;
        // The quotes keep a path with spaces together as the first argument, so the switch arrives
        // as argv[1], where wmain looks for it.
        std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + (waits ? L"--wait" : L"--exit");
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        // Without an application name the program is taken from the command line. CreateProcessW
        // may write into that buffer, hence the modifiable string.
        m_started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &m_info);
    }
    ~Child()
    {
        // Without a started process the handles in m_info are still null.
        if (!m_started)
            return;
        // For a child that has already ended this call merely fails. The wait after it keeps a
        // child from outliving its case, but gives up after ten seconds.
        TerminateProcess(m_info.hProcess, 0);
        WaitForSingleObject(m_info.hProcess, 10000);
        CloseHandle(m_info.hThread);
        CloseHandle(m_info.hProcess);
    }
    // A copy would close the same two handles a second time.
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return m_started; }
    DWORD pid() const { return m_info.dwProcessId; }
    // False also when ten seconds pass without the process ending, so a child that hangs fails the
    // check and does not block the run.
    bool waitForEnd() const { return WaitForSingleObject(m_info.hProcess, 10000) == WAIT_OBJECT_0; }
    // Termination is only started here and may finish after the call returns, so waitForEnd must
    // follow before the child counts as ended.
    void end() const { TerminateProcess(m_info.hProcess, 0); }

    // The identity the child would write into its journal, read from outside.
    ProcessIdentity identity() const
    {
        // Works after the child has ended too, because the open handle keeps the process object
        // and its times readable.
        ProcessIdentity process;
        process.pid = m_info.dwProcessId;
        FILETIME creation{}, exit{}, kernel{}, user{};
        // The two halves form one count of 100-nanosecond steps. The high half is widened before
        // the shift, as a 32-bit value cannot be shifted by 32: high 1 and low 5 give 4294967301.
        if (GetProcessTimes(m_info.hProcess, &creation, &exit, &kernel, &user))
            process.startTime = (std::uint64_t(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
        return process;
    }

private:
    PROCESS_INFORMATION m_info{};
    bool m_started = false;
};

void addIdentityCases(std::vector<Case> &cases)
{
    cases.push_back({"currentProcess/this process, running", [](Check &check) {
                         const ProcessIdentity self = Platform::currentProcess();
                         check.expect(self.pid == GetCurrentProcessId(), "another process id");
                         check.expect(self.startTime != 0, "no start time");
                         // Two calls agree only if the start time belongs to the process and is
                         // not taken from the clock at each call.
                         check.expect(Platform::currentProcess() == self, "not the same identity twice");
                         check.expect(Platform::isRunning(self), "not running");
                     }});
    cases.push_back({"isRunning/a child that runs, then ended", [](Check &check) {
                         const Child child(true);
                         if (!check.expect(child.started(), "the child did not start"))
                             return;
                         // Taken while the child runs and used again after its end, as a recovery
                         // would use a recorded identity.
                         const ProcessIdentity identity = child.identity();
                         check.expect(identity.startTime != 0, "no start time of the child");
                         check.expect(Platform::isRunning(identity), "the running child not running");
                         child.end();
                         check.expect(child.waitForEnd(), "the child did not end");
                         // The child's handle is still open here, so its process object still
                         // exists. Being able to open the id is therefore not enough for isRunning
                         // to say yes.
                         check.expect(!Platform::isRunning(identity), "the ended child still running");
                     }});
    cases.push_back({"isRunning/a child that exited by itself", [](Check &check) {
                         const Child child(false);
                         if (!check.expect(child.started(), "the child did not start"))
                             return;
                         check.expect(child.waitForEnd(), "the child did not end");
                         check.expect(!Platform::isRunning(child.identity()), "the exited child running");
                     }});
    // A process id given out again: the id runs, but not the process that wrote the journal.
    cases.push_back({"isRunning/the id of a running process with another start time", [](Check &check) {
                         // The process id stays that of a running process, so only the comparison
                         // of start times can lead to the expected answer.
                         ProcessIdentity other = Platform::currentProcess();
                         other.startTime -= 10'000'000; // a second earlier
                         check.expect(!Platform::isRunning(other), "taken for this process");
                     }});
    cases.push_back({"isRunning/an id no process has", [](Check &check) {
                         ProcessIdentity none;
                         none.pid = 0xFFFFFFF0u;
                         // A real start time, so that the id is the only thing that does not fit.
                         none.startTime = Platform::currentProcess().startTime;
                         check.expect(!Platform::isRunning(none), "running");
                     }});
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    // The switches are handled before any case is built; otherwise each child would run the whole
    // test again.
    if (argc > 1 && std::wstring(argv[1]) == L"--wait") {
        // Far longer than a case needs, but limited, so a child left behind by a test that crashed
        // still ends by itself.
        Sleep(60000);
        return 0;
    }
    if (argc > 1 && std::wstring(argv[1]) == L"--exit")
        return 0;
    std::vector<Case> cases;
    addIdentityCases(cases);
    return runCases(cases);
}
