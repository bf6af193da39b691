// Every plug-in shows its host exactly doWork, undoWork and cleanUp, so that two plug-ins in
// one process never share a symbol or a module-level object.

#include "pluginharness.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

// Runs nm on each plug-in named by the build and compares the names it defines for the dynamic
// linker with the three allowed ones, so an extra export fails just as a lacking one does.
class tst_Exports : public QObject
{
    Q_OBJECT

private slots:
    void dynamicSymbols_data();
    void dynamicSymbols();
};

void tst_Exports::dynamicSymbols_data()
{
    QTest::addColumn<QString>("deliverable");
    // The macro holds comma-separated names, so "A,B" gives the rows A and B.
    const QStringList plugins = QStringLiteral(ZEL_PLUGINS).split(QLatin1Char(','));
    for (const QString &plugin : plugins)
        QTest::newRow(qPrintable(plugin)) << plugin;
}

void tst_Exports::dynamicSymbols()
{
    QFETCH(QString, deliverable);
    if (QStandardPaths::findExecutable(QStringLiteral("nm")).isEmpty())
        QSKIP("nm (binutils) is not installed");

    QProcess nm;
    // Symbols a plug-in merely imports, such as C library functions, are left out by
    // --defined-only.
    nm.start(QStringLiteral("nm"),
             {QStringLiteral("-D"), QStringLiteral("--defined-only"), pluginFile(deliverable)});
    QVERIFY(nm.waitForFinished());
    QCOMPARE(nm.exitCode(), 0);

    QStringList names;
    const QStringList lines =
        QString::fromLocal8Bit(nm.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The name is the last field: "0000000000001139 T doWork" gives "doWork". Names stay mangled,
    // so an entry point without C linkage would not match.
    for (const QString &line : lines)
        names.append(line.section(QLatin1Char(' '), -1));
    names.sort();
    QCOMPARE(names,
             QStringList({QStringLiteral("cleanUp"), QStringLiteral("doWork"), QStringLiteral("undoWork")}));
}

QTEST_GUILESS_MAIN(tst_Exports)
#include "tst_exports.moc"
