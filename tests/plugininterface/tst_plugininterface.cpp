// The interface every plug-in runs on: the translator sequence on entry to doWork, the
// decoding of host texts and the splitting of options.

#include "hostcalls.h"
#include "pluginharness.h"
#include "translation.h"

#include <QTest>

using Params = std::vector<std::string>;

namespace {
// The start of the example plug-in's line tells which translation is in force.
QString lineStart(const PluginHarness &host)
{
    // Only the text before the first "|" is compared. Without any log line the result is empty, so
    // the caller's comparison fails instead of last() being called on an empty list.
    return host.logLines.isEmpty() ? QString() : host.logLines.last().text.section(QLatin1Char('|'), 0, 0);
}
} // namespace

// Two kinds of test: the translator sequence drives a loaded plug-in through PluginHarness, while
// the text and option tests call the shared functions directly.
class tst_PluginInterface : public QObject
{
    Q_OBJECT

private slots:
    void translatorSequence_data();
    void translatorSequence();
    void fromHostStopsAtNul();
    void parseOptions_data();
    void parseOptions();
};

void tst_PluginInterface::translatorSequence_data()
{
    // Languages of successive doWork calls of one loaded plug-in, and for each the start of
    // its line and whether it asked for the translation directory.
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<QList<bool>>("askedForTranslations");

    QTest::newRow("first call de") << QStringList{"de"} << QStringList{"DE doWork -> language:de"}
                                   << QList<bool>{true};
    QTest::newRow("de then en replaces the translation")
        << QStringList{"de", "en"} << QStringList{"DE doWork -> language:de", "EN doWork -> language:en"}
        << QList<bool>{true, true};
    // Without a language the directory is not requested and the source text "Sprache" shows. The
    // second call proves that this does not block a later load.
    QTest::newRow("empty first loads nothing, de later loads")
        << QStringList{"", "de"} << QStringList{"Dummy: doWork -> Sprache:", "DE doWork -> language:de"}
        << QList<bool>{false, true};
    // Only the language in the line becomes empty; the wording stays that of de.
    QTest::newRow("empty after de keeps de")
        << QStringList{"de", ""} << QStringList{"DE doWork -> language:de", "DE doWork -> language:"}
        << QList<bool>{true, false};
    QTest::newRow("de_AT falls back to de")
        << QStringList{"de_AT"} << QStringList{"DE doWork -> language:de_AT"} << QList<bool>{true};
    QTest::newRow("missing file shows the source texts")
        << QStringList{"fr"} << QStringList{"Dummy: doWork -> Sprache:fr"} << QList<bool>{true};
    // The old translation has to go even though nothing replaces it, otherwise the second line
    // would still begin with "DE".
    QTest::newRow("missing file after de empties the translation")
        << QStringList{"de", "fr"} << QStringList{"DE doWork -> language:de", "Dummy: doWork -> Sprache:fr"}
        << QList<bool>{true, true};
}

void tst_PluginInterface::translatorSequence()
{
    QFETCH(QStringList, languages);
    QFETCH(QStringList, starts);
    QFETCH(QList<bool>, askedForTranslations);

    // One plug-in serves all calls of a row, since the sequence tests what one call leaves for the
    // next. Each row loads its own.
    PluginHarness host(QStringLiteral("ZelSetupPluginDummy"));
    QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));
    host.translationDir = ZEL_TEST_QM_DIR;
    for (qsizetype i = 0; i < languages.size(); ++i) {
        // Without this, the previous call's log line and requests would count for the current one.
        host.clearRecords();
        host.answers = {MessageBox::Yes};
        QCOMPARE(host.doWork(languages[i].toStdString(), Params{}), 0);
        QCOMPARE(lineStart(host), starts[i]);
        QCOMPARE(host.valueIdsAsked.contains(int(ValueId::TranslationDir)), askedForTranslations[i]);
    }
}

void tst_PluginInterface::fromHostStopsAtNul()
{
    // The explicit length carries the NUL into the string: seven bytes of text, the NUL and three
    // bytes after it. The literal is split before "e" because C++ would otherwise read it as
    // another digit of \x9f.
    QCOMPARE(fromHost(std::string("Gr\xc3\xb6\xc3\x9f"
                                  "e\0tail",
                                  11)),
             QString::fromUtf8("Größe"));
    QCOMPARE(fromHost(std::string()), QString());
    QCOMPARE(toHost(QString::fromUtf8("Größe")), std::string("Gr\xc3\xb6\xc3\x9f"
                                                             "e"));
}

void tst_PluginInterface::parseOptions_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("flags");

    QTest::newRow("none") << QString() << 0;
    QTest::newRow("one keyword") << "one" << 1;
    QTest::newRow("two joined") << "one&three" << 5;
    // Empty parts between, before and after the separators add nothing: 1 | 2 = 3.
    QTest::newRow("empty parts") << "&one&&two&" << 3;
    // Parts are compared exactly: blanks are not trimmed, and as the next row shows, capitals
    // matter.
    QTest::newRow("leading blank") << " one" << 0;
    QTest::newRow("other capitals") << "One&TWO" << 0;
    QTest::newRow("unknown word ignored") << "four&two" << 2;
    QTest::newRow("keyword inside a word") << "oneself" << 0;
}

void tst_PluginInterface::parseOptions()
{
    QFETCH(QString, options);
    QFETCH(int, flags);
    // The leading :: is needed because the test function of the same name hides the free function.
    // Each keyword has its own bit, so "one&three" gives 1 | 4 = 5.
    QCOMPARE(::parseOptions(options, {{"one", 1}, {"two", 2}, {"three", 4}}), flags);
}

QTEST_MAIN(tst_PluginInterface)
#include "tst_plugininterface.moc"
