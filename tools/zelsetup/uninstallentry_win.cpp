// The Uninstall registry key: one subkey per recorded installation, with the values that the
// system's list of installed programs reads.

#include "uninstallentry.h"

#include <windows.h>

#include <utility>

namespace UninstallEntry {

namespace {

const wchar_t uninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t publisher[] = L"ZelSetup";

std::string systemText(LONG code)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string result;
    for (DWORD i = 0; i < length; ++i) {
        // The messages of the system are ASCII in the languages it ships; the rest is left out.
        if (text[i] >= 0x20 && text[i] < 0x7f)
            result += char(text[i]);
    }
    LocalFree(text);
    while (!result.empty() && (result.back() == ' ' || result.back() == '.'))
        result.pop_back();
    return result.empty() ? "Windows error " + std::to_string(code) : result;
}

LONG setText(HKEY key, const wchar_t *name, const std::wstring &value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(wchar_t)));
}

LONG setNumber(HKEY key, const wchar_t *name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
}

LONG write(HKEY root, const Program &program)
{
    HKEY key = nullptr;
    const std::wstring path = std::wstring(uninstallKey) + L"\\" + keyName(program.id);
    LONG result = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    const std::pair<const wchar_t *, const std::wstring *> texts[] = {
        {L"DisplayName", &program.displayName},
        {L"DisplayVersion", &program.version},
        {L"InstallLocation", &program.installLocation},
        {L"UninstallString", &program.uninstallCommand},
        {L"InstallDate", &program.installDate}};
    for (const auto &[name, value] : texts) {
        if (result == ERROR_SUCCESS)
            result = setText(key, name, *value);
    }
    if (result == ERROR_SUCCESS)
        result = setText(key, L"Publisher", publisher);
    // Changing or repairing an installation is a run of its setup; the list offers neither.
    if (result == ERROR_SUCCESS)
        result = setNumber(key, L"NoModify", 1);
    if (result == ERROR_SUCCESS)
        result = setNumber(key, L"NoRepair", 1);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        RegDeleteKeyW(root, path.c_str());
    return result;
}

} // namespace

Platform::NativeString keyName(const Platform::NativeString &id)
{
    return L"ZelSetup-" + id;
}

bool add(const Program &program, std::string &error)
{
    // The machine's list for an administrator, whose state is the machine's too; a user who may
    // not write it has a list of their own.
    LONG result = write(HKEY_LOCAL_MACHINE, program);
    if (result == ERROR_ACCESS_DENIED)
        result = write(HKEY_CURRENT_USER, program);
    if (result == ERROR_SUCCESS)
        return true;
    error = systemText(result);
    return false;
}

bool remove(const Platform::NativeString &id, std::string &error)
{
    const std::wstring path = std::wstring(uninstallKey) + L"\\" + keyName(id);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const LONG result = RegDeleteKeyW(root, path.c_str());
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND && result != ERROR_ACCESS_DENIED) {
            error = systemText(result);
            return false;
        }
    }
    return true;
}

} // namespace UninstallEntry
