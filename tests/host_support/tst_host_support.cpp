// The host side of the plug-in boundary: which files a host refuses as plug-ins, and which host
// the callbacks reach when more than one plug-in and more than one host are alive.

#include "pluginhost.h"
#include "pluginlibrary.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

QString probe(const QString &name)
{
    return pluginFilePath(QStringLiteral(ZEL_PROBE_DIR), name);
}

// Whether a module of that file is mapped into this process.
bool isMapped(const QString &file)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(file));
}

// Records every callback as one line; a question is answered by onQuestion when set.
class RecordingHost : public PluginHost
{
public:
    explicit RecordingHost(const std::string &target) : m_target(target) {}

    QStringList records;
    std::function<int()> onQuestion;

    std::string value(int id) override { return valueOf(id, std::string(), m_target); }

    void log(int total, int position, const QString &text, int status, QByteArrayView) override
    {
        records.append(
            QStringLiteral("log %1 %2 %3 %4")
                .arg(QString::number(total), QString::number(position), QString::number(status), text));
    }

    int messageBox(int icon, const QString &title, const QString &text, int, int defaultButton) override
    {
        records.append(QStringLiteral("box %1 %2 %3").arg(QString::number(icon), title, text));
        return onQuestion ? onQuestion() : defaultButton;
    }

private:
    std::string m_target;
};

} // namespace

class tst_HostSupport : public QObject
{
    Q_OBJECT

private slots:
    void refusedFiles_data();
    void refusedFiles();
    void callbacksReachTheirHost();
    void callbackOutsideACall();
};

// A file without all three functions is no plug-in: it is refused naming what it lacks, and
// it does not stay loaded.
void tst_HostSupport::refusedFiles_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("error");

    QTest::newRow("without cleanUp") << "ZelTestProbeWithoutCleanUp"
                                     << "it does not export cleanUp";
    QTest::newRow("without doWork and undoWork") << "ZelTestProbeWithoutWork"
                                                 << "it does not export doWork, undoWork";
}

void tst_HostSupport::refusedFiles()
{
    QFETCH(QString, plugin);
    QFETCH(QString, error);

    PluginLibrary library;
    QVERIFY(!library.load(probe(plugin)));
    QCOMPARE(library.errorString(), error);
    QVERIFY(!library.isLoaded());
    QVERIFY2(!isMapped(probe(plugin)), "a refused file is unloaded again");
}

// Two plug-ins and two hosts: each call reaches the host it was made with, also from a thread
// of the plug-in's and while a host runs the other plug-in from inside a callback.
void tst_HostSupport::callbacksReachTheirHost()
{
    // dlopen gives one module for one path, so each plug-in is a copy of its own.
    QTemporaryDir dir;
    const QString a = pluginFilePath(dir.path(), QStringLiteral("A"));
    const QString b = pluginFilePath(dir.path(), QStringLiteral("B"));
    QVERIFY(QFile::copy(probe(QStringLiteral("ZelTestProbe")), a));
    QVERIFY(QFile::copy(probe(QStringLiteral("ZelTestProbe")), b));
    PluginLibrary first;
    PluginLibrary second;
    QVERIFY2(first.load(a), qPrintable(first.errorString()));
    QVERIFY2(second.load(b), qPrintable(second.errorString()));
    RecordingHost hostA("/a");
    RecordingHost hostB("/b");

    QCOMPARE(first.doWork(hostA, "", {}), 0);
    QCOMPARE(hostA.records, QStringList({"box 4 probe target:/a", "log 1 1 0 target:/a answer:65536",
                                         "log 1 1 0 thread target:/a"}));
    QVERIFY(hostB.records.isEmpty());

    hostA.records.clear();
    hostA.onQuestion = [&] {
        second.undoWork(hostB, "", {});
        second.doWork(hostB, "", {});
        return int(MessageBox::Yes);
    };
    QCOMPARE(first.doWork(hostA, "", {}), 0);
    QCOMPARE(hostA.records, QStringList({"box 4 probe target:/a", "log 1 1 0 target:/a answer:16384",
                                         "log 1 1 0 thread target:/a"}));
    QCOMPARE(hostB.records, QStringList({"log 1 1 -1 undo target:/b", "box 4 probe target:/b",
                                         "log 1 1 0 target:/b answer:65536", "log 1 1 0 thread target:/b"}));
}

// cleanUp is handed no callbacks; a plug-in that calls the ones of an earlier call reaches no
// host instead of bringing the host down: the value it asks for is empty and its box is answered
// with the box's own default, as no user saw it (here No, not a button nobody pressed).
void tst_HostSupport::callbackOutsideACall()
{
    PluginLibrary library;
    QVERIFY2(library.load(probe(QStringLiteral("ZelTestProbe"))), qPrintable(library.errorString()));
    RecordingHost host("/a");
    QCOMPARE(library.doWork(host, "", {}), 0);
    host.records.clear();

    library.cleanUp();
    QVERIFY(host.records.isEmpty());

    // The probe's next doWork tells what its calls in cleanUp were answered.
    QCOMPARE(library.doWork(host, "", {}), 0);
    QCOMPARE(host.records.value(0),
             QStringLiteral("log 1 1 0 cleanUp target: answer:%1").arg(int(MessageBox::No)));
}

QTEST_GUILESS_MAIN(tst_HostSupport)
#include "tst_host_support.moc"
