// The viewer's set-up failure exception.

#include "errornexception.h"

namespace zelt {

// Copies the message into std::runtime_error but keeps only the pointer to the source file name,
// which must outlive the exception, as __FILE__ does.
ErrorNException::ErrorNException(const char *pszWhat, int errorNumber, const char *pszSourceFile,
                                 int sourceLine)
    : std::runtime_error(pszWhat), m_iErrorNumber(errorNumber), m_pSourceFile(pszSourceFile),
      m_iSourceLine(sourceLine)
{
}

int ErrorNException::errorNumber() const
{
    return m_iErrorNumber;
}

} // namespace zelt
