// The exception by which the viewer window reports that it could not be set up; only main
// catches it and turns its error number into the exit code.
#pragma once

#include <stdexcept>

namespace zelt {

class ErrorNException : public std::runtime_error
{
public:
    // what() names the throwing operation.
    ErrorNException(const char *pszWhat, int errorNumber, const char *pszSourceFile, int sourceLine);

    int errorNumber() const;

private:
    int m_iErrorNumber;
    // Read by nobody in code; they are there to be seen in a debugger or a crash dump.
    [[maybe_unused]] const char *m_pSourceFile;
    [[maybe_unused]] int m_iSourceLine;
};

} // namespace zelt
