// The example plug-in through the test host: the echo lines of doWork and undoWork, the
// question it asks, and that it asks the host for nothing else.

#include "pluginharness.h"

#include <QTest>

// Runs the plug-in's entry points inside a recording host and compares the log lines, questions
// and value requests with the expected ones. A _data method supplies rows, and Qt Test calls the
// method of the same name once per row. Those tests build a fresh PluginHarness, check that the
// plug-in loaded, set the canned values where needed, make one call and read what the harness
// recorded, so no harness state passes between rows. The last test works through a child process
// instead and reads the records from the returned ChildRun.
class tst_Example : public QObject
{
    Q_OBJECT

private slots:
    void doWorkLine_data();
    void doWorkLine();
    void undoWorkLine_data();
    void undoWorkLine();
    void cleanUpCallsNothing();
    void shippedEnglishTranslation_data();
    void shippedEnglishTranslation();
    void stepsAsAnotherUser();
};

void tst_Example::doWorkLine_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<Params>("parameters");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("line");

    const int yes = MessageBox::Yes;
    const int no = MessageBox::No;
    QTest::newRow("two parameters, answered Yes")
        << QByteArray("de") << Params{"a", "b"} << yes
        << "Dummy: doWork -> Sprache:de|ParaVector:a|b|TargetDir:C:/Programme/App|Question-Answer:Ja|";
    // An empty list must stay distinguishable from a list holding one empty string: this row
    // expects "ParaVector:|NULL|", the next one just "ParaVector:|".
    QTest::newRow("no parameters")
        << QByteArray("de") << Params{} << yes
        << "Dummy: doWork -> Sprache:de|ParaVector:|NULL|TargetDir:C:/Programme/App|Question-Answer:Ja|";
    QTest::newRow("one empty parameter")
        << QByteArray("de") << Params{""} << yes
        << "Dummy: doWork -> Sprache:de|ParaVector:|TargetDir:C:/Programme/App|Question-Answer:Ja|";
    QTest::newRow("answered No")
        << QByteArray("de") << Params{"a"} << no
        << "Dummy: doWork -> Sprache:de|ParaVector:a|TargetDir:C:/Programme/App|Question-Answer:Nein|";
    // Zero matches neither button, and it expects the same Nein as an explicit No.
    QTest::newRow("box closed without a button")
        << QByteArray("de") << Params{"a"} << 0
        << "Dummy: doWork -> Sprache:de|ParaVector:a|TargetDir:C:/Programme/App|Question-Answer:Nein|";
    QTest::newRow("empty language")
        << QByteArray() << Params{"a"} << yes
        << "Dummy: doWork -> Sprache:|ParaVector:a|TargetDir:C:/Programme/App|Question-Answer:Ja|";
    QTest::newRow("letters outside ASCII")
        << QByteArray("de") << Params{"Größe", "日本"} << yes
        << QString::fromUtf8("Dummy: doWork -> Sprache:de|ParaVector:Größe|日本|TargetDir:C:/Programme/App|"
                             "Question-Answer:Ja|");
    // The explicit length of 5 carries the NUL and "cd" into the string. Without it construction
    // would stop at "ab", and the row would prove nothing about where the plug-in cuts.
    QTest::newRow("embedded NUL ends the parameter")
        << QByteArray("de") << Params{std::string("ab\0cd", 5)} << yes
        << "Dummy: doWork -> Sprache:de|ParaVector:ab|TargetDir:C:/Programme/App|Question-Answer:Ja|";
    QTest::newRow("embedded NUL ends the language")
        << QByteArray("de\0xx", 5) << Params{"a"} << yes
        << "Dummy: doWork -> Sprache:de|ParaVector:a|TargetDir:C:/Programme/App|Question-Answer:Ja|";
}

void tst_Example::doWorkLine()
{
    QFETCH(QByteArray, language);
    QFETCH(Params, parameters);
    QFETCH(int, answer);
    QFETCH(QString, line);

    PluginHarness host(QStringLiteral("ZelSetupPluginDummy"));
    QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));
    host.targetDir = "C:/Programme/App";
    // No translation can be loaded from a directory that does not exist, so the German texts
    // expected below depend on no translation file.
    host.translationDir = "/nonexistent";
    host.answers = {answer};

    QCOMPARE(host.doWork(language.toStdString(), parameters), 0);

    // Comparing whole lists checks the count too: a second log line fails the test just as a wrong
    // one does.
    QCOMPARE(formatted(host.logLines), QStringList{formatted(LogLine{1, 1, line, 0})});
    const MessageBoxCall question{MessageBox::Question, QStringLiteral("Das ist eine Frage."),
                                  QStringLiteral("Wie soll die Frage beantwortet werden?"),
                                  MessageBox::Yes | MessageBox::No, MessageBox::No};
    QCOMPARE(formatted(host.messageBoxes), QStringList{formatted(question)});
    // The translation directory only when there is a language to load; the target directory always.
    const QList<int> asked = language.isEmpty() ? QList<int>{5} : QList<int>{4, 5};
    // The order counts as well: a row with "de" expects 4 before 5, the row with the empty
    // language 5 alone.
    QCOMPARE(host.valueIdsAsked, asked);
}

// The English file the setup ships, as a host finds it in its translations folder; a
// regional language falls back to it.
void tst_Example::shippedEnglishTranslation_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("line");

    QTest::newRow("en, Yes")
        << QByteArray("en") << int(MessageBox::Yes)
        << "Dummy: doWork -> Language:en|ParaVector:a|TargetDir:C:/App|Question-Answer:Yes|";
    // The line repeats the language as it was passed, en_GB, while its labels and the answer No
    // are in English.
    QTest::newRow("en_GB, No")
        << QByteArray("en_GB") << int(MessageBox::No)
        << "Dummy: doWork -> Language:en_GB|ParaVector:a|TargetDir:C:/App|Question-Answer:No|";
}

void tst_Example::shippedEnglishTranslation()
{
    QFETCH(QByteArray, language);
    QFETCH(int, answer);
    QFETCH(QString, line);

    PluginHarness host(QStringLiteral("ZelSetupPluginDummy"));
    QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));
    host.targetDir = "C:/App";
    host.translationDir = ZEL_TRANSLATION_DIR;
    host.answers = {answer};

    QCOMPARE(host.doWork(language.toStdString(), {"a"}), 0);

    QCOMPARE(formatted(host.logLines), QStringList{formatted(LogLine{1, 1, line, 0})});
    const MessageBoxCall question{MessageBox::Question, QStringLiteral("This is a question."),
                                  QStringLiteral("How should the question be answered?"),
                                  MessageBox::Yes | MessageBox::No, MessageBox::No};
    QCOMPARE(formatted(host.messageBoxes), QStringList{formatted(question)});
}

void tst_Example::undoWorkLine_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<Params>("parameters");
    // The expected line is a QByteArray because the last row holds a byte that is not valid UTF-8,
    // which a QString could not keep unchanged.
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("two parameters") << QByteArray("de") << Params{"a", "b"}
                                    << QByteArray("Dummy: undoWork -> language: 'de|a|b|");
    QTest::newRow("no parameters") << QByteArray("de") << Params{}
                                   << QByteArray("Dummy: undoWork -> language: 'de|");
    // Every parameter is followed by a bar, and an empty list gets no NULL marker as in doWork: no
    // parameters gives "'de|", one empty parameter "'de||".
    QTest::newRow("one empty parameter")
        << QByteArray("de") << Params{""} << QByteArray("Dummy: undoWork -> language: 'de||");
    // The expected line is joined from three pieces because the middle one contains a NUL and
    // needs its length of 3 given.
    QTest::newRow("bytes passed through undecoded")
        << QByteArray("de") << Params{std::string("a\0b", 3), "\xff"}
        << QByteArray("Dummy: undoWork -> language: 'de|") + QByteArray("a\0b", 3) + QByteArray("|\xff|");
}

void tst_Example::undoWorkLine()
{
    QFETCH(QByteArray, language);
    QFETCH(Params, parameters);
    QFETCH(QByteArray, line);

    PluginHarness host(QStringLiteral("ZelSetupPluginDummy"));
    QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));

    QCOMPARE(host.undoWork(language.toStdString(), parameters), 0);

    // QCOMPARE leaves the test method on failure, so the size check must come before the reads of
    // element 0.
    QCOMPARE(host.logLines.size(), 1);
    QCOMPARE(host.logLines[0].total, 1);
    QCOMPARE(host.logLines[0].position, 1);
    // The raw bytes are compared here, not the decoded text, so a lossy conversion cannot hide a
    // difference.
    QCOMPARE(host.logBytes[0], line);
    QCOMPARE(host.logLines[0].status, 0);
    QVERIFY(host.messageBoxes.isEmpty());
    QVERIFY(host.valueIdsAsked.isEmpty());
}

void tst_Example::cleanUpCallsNothing()
{
    PluginHarness host(QStringLiteral("ZelSetupPluginDummy"));
    QVERIFY2(host.isLoaded(), qPrintable(host.errorString()));
    host.cleanUp();
    QVERIFY(host.logLines.isEmpty());
    QVERIFY(host.messageBoxes.isEmpty());
    QVERIFY(host.valueIdsAsked.isEmpty());
}

// The same plug-in driven from a child process as another user, the way fault tests that
// need "may not write" run their steps.
void tst_Example::stepsAsAnotherUser()
{
    // An empty reason means the other user is available; otherwise the test is reported as
    // skipped, not failed.
    if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty())
        QSKIP(qPrintable(reason));

    // The tab in the target directory and the newline in a parameter must come back unchanged from
    // the child. One answer is enough, as just one box is expected for both steps.
    const ChildRun run = runStepsAsUnprivilegedUser(
        QStringLiteral("ZelSetupPluginDummy"), "de", "C:/App\tdir", "/nonexistent", {MessageBox::Yes},
        {{ChildStep::Do, {"a", "b\nc"}}, {ChildStep::Undo, {"x"}}});
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.results, QList<int>({0, 0}));
    // The format is total, position, text and status joined by bars. The text ends with its own
    // bar, so "Ja|" followed by "|0" gives "Ja||0".
    QCOMPARE(
        formatted(run.logLines),
        QStringList(
            {"1|1|Dummy: doWork -> Sprache:de|ParaVector:a|b\nc|TargetDir:C:/App\tdir|Question-Answer:Ja||0",
             "1|1|Dummy: undoWork -> language: 'de|x||0"}));
    QCOMPARE(run.messageBoxes.size(), 1);
}

QTEST_MAIN(tst_Example)
#include "tst_example.moc"
