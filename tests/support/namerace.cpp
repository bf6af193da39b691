// Setting up zel_raceshim in a child's environment.

#include "namerace.h"

namespace zeltest {

QProcessEnvironment withNameRace(QProcessEnvironment environment, const NameRace &race)
{
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZEL_RACE_SHIM));
    environment.insert(QStringLiteral("ZEL_RACE_CALLS"), race.calls);
    environment.insert(QStringLiteral("ZEL_RACE_NAME"), race.name);
    environment.insert(QStringLiteral("ZEL_RACE_COMMAND"), race.command);
    // A sanitized child would refuse a library loaded ahead of its runtime; the shim has no
    // sanitizer of its own that could clash.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                           QStringLiteral("verify_asan_link_order=0"));
    return environment;
}

} // namespace zeltest
