// The Uninstall registry key, built with MinGW-w64 and run under Wine's registry: an installation
// added to the system's list of installed programs has the values the list reads, is replaced
// when added again, and goes again; taking out one that is not there is no failure.

#include "uninstallentry.h"
#include "win32_test.h"

#include <windows.h>

#include <string>
#include <vector>

using namespace Win32Test;

namespace {

// Ends with a backslash, so the key name of an installation can be appended directly.
const std::wstring uninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The text value name of the installation's key, from whichever list holds it; "<missing>" when
// neither does.
std::wstring textValue(const std::wstring &id, const wchar_t *name)
{
    // The machine's list is asked first, so its value wins if both lists hold the entry.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        wchar_t value[1024] = {};
        // Counted in bytes, not characters, and set anew for each root because RegGetValueW
        // overwrites it. A text that does not fit the buffer makes the call fail and is treated
        // like a missing one.
        DWORD size = sizeof(value);
        if (RegGetValueW(root, (uninstallKey + UninstallEntry::keyName(id)).c_str(), name, RRF_RT_REG_SZ,
                         nullptr, value, &size) == ERROR_SUCCESS)
            return value;
    }
    return L"<missing>";
}

// The same search for a number. A value that is missing or of another type gives 4294967295, which
// cannot be mistaken for the 1 the cases expect.
DWORD numberValue(const std::wstring &id, const wchar_t *name)
{
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        DWORD value = 0;
        DWORD size = sizeof(value);
        if (RegGetValueW(root, (uninstallKey + UninstallEntry::keyName(id)).c_str(), name, RRF_RT_REG_DWORD,
                         nullptr, &value, &size) == ERROR_SUCCESS)
            return value;
    }
    return DWORD(-1);
}

// True if either list has the key, so a false result after a removal means that it is gone from
// both.
bool listed(const std::wstring &id)
{
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, (uninstallKey + UninstallEntry::keyName(id)).c_str(), 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            RegCloseKey(key);
            return true;
        }
    }
    return false;
}

// The fields are filled by position and all are given as text, so two swapped lines would still
// compile. The same id gives the same program each time, which lets a case build its expected
// values separately.
UninstallEntry::Program program(const std::wstring &id)
{
    return {id,
            L"demo (zelsetup " + id + L")",
            L"1.0.0",
            L"C:\\Program Files\\Demo",
            L"\"C:\\ZelSetup\\zelsetup.exe\" uninstall " + id + L" --state-dir \"C:\\ProgramData\\ZelSetup\"",
            L"20261231"};
}

std::string text(const std::wstring &value)
{
    return quoted(value);
}

} // namespace

int wmain()
{
    std::vector<Case> cases;
    cases.push_back({"add/the values the list of installed programs reads", [](Check &check) {
                         // The registry is shared with other processes and outlives this one. The
                         // process id in the name keeps runs at the same time apart.
                         const std::wstring id = L"AddCase" + std::to_wstring(GetCurrentProcessId());
                         std::string error;
                         if (!check.expect(UninstallEntry::add(program(id), error), "add: " + error))
                             return;
                         const UninstallEntry::Program expected = program(id);
                         // The publisher is no field of Program; add has to write it by itself.
                         // The other five are compared with what was passed in.
                         const std::pair<const wchar_t *, std::wstring> values[] = {
                             {L"DisplayName", expected.displayName},
                             {L"DisplayVersion", expected.version},
                             {L"InstallLocation", expected.installLocation},
                             {L"UninstallString", expected.uninstallCommand},
                             {L"InstallDate", expected.installDate},
                             {L"Publisher", L"ZelSetup"}};
                         // A wrong value does not end the loop, so one run reports each value that
                         // differs.
                         for (const auto &[name, value] : values)
                             check.expect(textValue(id, name) == value, utf8(name) + " is " +
                                                                            text(textValue(id, name)) +
                                                                            ", not " + text(value));
                         check.expect(numberValue(id, L"NoModify") == 1, "NoModify is not 1");
                         check.expect(numberValue(id, L"NoRepair") == 1, "NoRepair is not 1");
                         // Cleans up, as the entry would otherwise stay in the registry after the
                         // run. The result is not looked at; removal has a case of its own.
                         UninstallEntry::remove(id, error);
                     }});
    cases.push_back({"add/again replaces the entry", [](Check &check) {
                         const std::wstring id = L"AgainCase" + std::to_wstring(GetCurrentProcessId());
                         std::string error;
                         // Has the same id and so the same key; only the location differs, which
                         // shows whose values are there in the end.
                         UninstallEntry::Program second = program(id);
                         second.installLocation = L"D:\\Elsewhere";
                         check.expect(UninstallEntry::add(program(id), error) &&
                                          UninstallEntry::add(second, error),
                                      "add: " + error);
                         // textValue asks the machine's list first, so an old entry left there
                         // would show up here even if the new one went to the user's list.
                         check.expect(textValue(id, L"InstallLocation") == L"D:\\Elsewhere",
                                      "InstallLocation is " + text(textValue(id, L"InstallLocation")));
                         UninstallEntry::remove(id, error);
                     }});
    cases.push_back({"remove/the entry goes, and one that is not there is no failure", [](Check &check) {
                         const std::wstring id = L"RemoveCase" + std::to_wstring(GetCurrentProcessId());
                         std::string error;
                         check.expect(UninstallEntry::add(program(id), error), "add: " + error);
                         // Without this check the one after the removal would prove nothing, since
                         // an entry that was never written is not listed either.
                         check.expect(listed(id), "not listed after add");
                         check.expect(UninstallEntry::remove(id, error), "remove: " + error);
                         check.expect(!listed(id), "still listed after remove");
                         // The same id a second time, now without a key: remove has to report
                         // success, so that an uninstallation can be repeated.
                         check.expect(UninstallEntry::remove(id, error),
                                      "remove of a missing entry: " + error);
                     }});
    return runCases(cases);
}
