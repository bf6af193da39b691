// zelsetup as a setup author runs it: the checks of the setup description, unattended
// answers, exit codes, and the roll-back order across plug-ins.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    QStringList lines; // standard output
    QString errors;    // standard error
};

// zelsetup runs from a copy of the setup folder, so that a test can put a payload beside it.
class SetupFolder
{
public:
    SetupFolder()
    {
        copyTree(QStringLiteral(ZEL_SETUP_DIR), m_dir.path());
    }
    QString path(const QString &name = QString()) const { return name.isEmpty() ? m_dir.path() : m_dir.filePath(name); }

    void write(const QString &name, const QByteArray &contents) const
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    Run run(const QStringList &arguments) const
    {
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(path(QStringLiteral("zelsetup")), arguments);
        Run result;
        if (!process.waitForFinished(60000))
            return result;
        result.exitCode = process.exitCode();
        result.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        result.errors = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

private:
    static void copyTree(const QString &from, const QString &to)
    {
        QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString copy = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
            QDir().mkpath(QFileInfo(copy).absolutePath());
            QFile::copy(file, copy);
        }
    }

    QTemporaryDir m_dir;
};

} // namespace

class tst_ZelSetup : public QObject
{
    Q_OBJECT

private slots:
    void badInput_data();
    void badInput();
    void answers_data();
    void answers();
};

void tst_ZelSetup::badInput_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("message");

    QTest::newRow("unreadable file") << QByteArray() << "setup.json: cannot read: No such file or directory";
    QTest::newRow("invalid JSON") << QByteArray("{\"steps\": [\n  {\"plugin\": \"ZelSetupPluginDummy\",}\n]}")
                                  << "setup.json: invalid JSON at line 2, column 37: ";
    QTest::newRow("unknown plug-in") << QByteArray(R"({"steps": [{"plugin": "ZelSetupPluginDummy"}, {"plugin": "ZelSetupNothing"}]})")
                                     << "setup.json: step 2: unknown plug-in 'ZelSetupNothing'";
    QTest::newRow("parameter not a string")
        << QByteArray(R"({"steps": [{"plugin": "ZelSetupPluginDummy", "parameters": ["a", 3]}]})")
        << "setup.json: step 1: parameter 2 is not a string";
    QTest::newRow("no steps") << QByteArray(R"({"language": "de"})") << "setup.json: \"steps\" is missing or not a list";
}

void tst_ZelSetup::badInput()
{
    QFETCH(QByteArray, description);
    QFETCH(QString, message);

    SetupFolder setup;
    if (!description.isNull())
        setup.write(QStringLiteral("setup.json"), description);

    const Run run = setup.run({QStringLiteral("run"), setup.path(QStringLiteral("setup.json")), QStringLiteral("--target"),
                               setup.path(QStringLiteral("target"))});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errors.contains(setup.path(QStringLiteral("setup.json")).chopped(10) + message), qPrintable(run.errors));
    // Nothing ran: no step line and no target.
    QVERIFY2(run.lines.isEmpty(), qPrintable(run.lines.join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(setup.path(QStringLiteral("target"))));
}

void tst_ZelSetup::answers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("answerLine");
    QTest::addColumn<QString>("echo");

    QTest::newRow("yes") << QStringList{"--answer", "yes"} << "  answered: Yes" << "Question-Answer:Ja|";
    QTest::newRow("yes-to-all on a yes/no question") << QStringList{"--answer", "yes-to-all"} << "  answered: Yes"
                                                     << "Question-Answer:Ja|";
    QTest::newRow("no") << QStringList{"--answer", "no"} << "  answered: No" << "Question-Answer:Nein|";
    QTest::newRow("no terminal, no answer: the default")
        << QStringList{} << "zelsetup: no terminal and no --answer: took the default answer 'No'" << "Question-Answer:Nein|";
}

void tst_ZelSetup::answers()
{
    QFETCH(QStringList, options);
    QFETCH(QString, answerLine);
    QFETCH(QString, echo);

    SetupFolder setup;
    setup.write(QStringLiteral("setup.json"),
                R"({"language": "de", "steps": [{"plugin": "ZelSetupPluginDummy", "parameters": ["a"]}]})");
    const QString target = setup.path(QStringLiteral("target"));
    const Run run = setup.run(QStringList{"run", setup.path("setup.json"), "--target", target} + options);

    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.lines.contains(answerLine), qPrintable(run.lines.join(QLatin1Char('\n'))));
    QVERIFY(run.lines.contains("Dummy: doWork -> Sprache:de|ParaVector:a|TargetDir:" + target + "|" + echo));
    QCOMPARE(run.lines.last(), QStringLiteral("zelsetup: installation complete"));
}

QTEST_GUILESS_MAIN(tst_ZelSetup)
#include "tst_zelsetup.moc"
