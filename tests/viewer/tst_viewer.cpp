// Tests of the stand-alone HTML viewer: its form and window built in this process on the
// offscreen platform, and the real program run under a private Xvfb for what a user sees there.

#include "errornexception.h"
#include "files.h"
#include "programs.h"
#include "ui_zelqthtmltiniviewermainwindow.h"
#include "xserver.h"
#include "zelqthtmltiniviewer.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLayoutItem>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaMethod>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Checks the viewer at three depths: the bare form on a plain main window, the viewer window built
// from pages written for the test, and the finished program, watched only through X tools and its
// exit code. Around each test row, init supplies a new folder and an empty list of opened links,
// and cleanup leaves that folder before deleting it. Clicked links end in UrlRecorder instead of a
// browser. Files that cannot be shown are tried twice: in this process they end in a message box
// and an exception, in the program in a message box and a failure code.
const char kWindowName[] = "ZelQtHtmlTiniViewerMainWindow";

// What a parent process sees of main's -1.
#ifdef Q_OS_WIN
constexpr int kFailureExitCode = -1;
#else
// Unix passes on only the low eight bits of an exit code: -1 & 0xFF is 255.
constexpr int kFailureExitCode = 255;
#endif

// Asks for the effective user, the one that counts when a file is opened. Elsewhere than on Unix
// it answers false, so prepareUnreadable then takes its branch for ordinary users.
bool runningAsRoot()
{
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

// Every widget, layout and spacer of the form by the name it should carry.
QHash<QString, QObject *> formObjects(const Ui_ZelQtHtmlTiniViewerMainWindow &form)
{
    // The names are written out instead of being read from the objects, so formObjectTree can
    // compare the two. Only widgets and layouts are here: a QSpacerItem is no QObject, and
    // formSpacers reaches the two spacers through the form's members. Looking up a name that is
    // not listed gives null, which the tests check.
    return {
        {QStringLiteral("centralwidget"), form.centralwidget},
        {QStringLiteral("verticalLayout_2"), form.verticalLayout_2},
        {QStringLiteral("horizontalLayout_2"), form.horizontalLayout_2},
        {QStringLiteral("horizontalLayout"), form.horizontalLayout},
        {QStringLiteral("m_pTextBrowserHtmlView"), form.m_pTextBrowserHtmlView},
        {QStringLiteral("verticalLayout"), form.verticalLayout},
        {QStringLiteral("m_pPushButton_ZoomIn"), form.m_pPushButton_ZoomIn},
        {QStringLiteral("m_pPushButton_ZoomOut"), form.m_pPushButton_ZoomOut},
        {QStringLiteral("m_pHorizontalLayout_Buttons"), form.m_pHorizontalLayout_Buttons},
        {QStringLiteral("m_pPushButton_Exit"), form.m_pPushButton_Exit},
        {QStringLiteral("menubar"), form.menubar},
        {QStringLiteral("statusbar"), form.statusbar},
    };
}

QString describeLayoutItem(QLayoutItem *item)
{
    // A layout item answers null to the questions that do not fit its kind, so the first non-null
    // answer decides. Spacers have no name and are told apart by their size hint, as in "spacer
    // 20x40".
    if (QWidget *widget = item->widget())
        return QStringLiteral("widget ") + widget->objectName();
    if (QLayout *layout = item->layout())
        return QStringLiteral("layout ") + layout->objectName();
    if (QSpacerItem *spacer = item->spacerItem())
        return QStringLiteral("spacer %1x%2")
            .arg(spacer->sizeHint().width())
            .arg(spacer->sizeHint().height());
    return QStringLiteral("unknown item");
}

// Centre of the link with the given target, in the view's viewport coordinates.
QPoint linkPosition(QTextBrowser *view, const QString &href)
{
    // Goes through the fragments, the runs of text that share one format; a link in a single
    // format is one fragment whose format carries the target.
    QTextDocument *document = view->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().anchorHref() == href) {
                QTextCursor cursor(document);
                // Aims at the middle so that the point lies inside the link and not on its edge:
                // "web" at position 0 has length 3, so the cursor goes to 0 + 3 / 2 = 1. The
                // rectangle is in viewport coordinates, so the link must be scrolled into view for
                // a click to reach it.
                cursor.setPosition(fragment.position() + fragment.length() / 2);
                return view->cursorRect(cursor).center();
            }
        }
    }
    // Lies outside the viewport. linkGoesToDesktop compares the anchor at the returned point with
    // the wanted target before it clicks.
    return QPoint(-1, -1);
}

// A translation for one context that shows each text in brackets.
class BracketTranslator : public QTranslator
{
public:
    // Keeps the pointer and not a copy, so the context must outlive the translator; the tests pass
    // a literal or kWindowName.
    explicit BracketTranslator(const char *context) : m_context(context) {}

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // A null string tells Qt that this translator has nothing to offer, and the source text is
        // shown in the end. That is how a text looked up in a wrong context is noticed: it comes
        // without brackets.
        if (qstrcmp(context, m_context) != 0)
            return QString();
        return QLatin1Char('[') + QString::fromUtf8(sourceText) + QLatin1Char(']');
    }
    // The base class calls itself empty as long as no translation file is loaded, and
    // installTranslator would then return false, which the tests treat as a failure.
    bool isEmpty() const override { return false; }

private:
    const char *m_context;
};

// What the user saw of the viewer's error message box while it was open.
struct SeenMessageBox
{
    // Set once the box has been found; without it a box that never opened could only be noticed by
    // its empty texts.
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString parentClass;
    // Starts with the value that loadFailure rejects, so the check cannot pass unless a parent was
    // really looked at.
    bool parentVisible = true;
};

// Ends the program when the test leaves early, so that no viewer outlives its test.
auto killWhenDone(QProcess &program)
{
    // The result must be kept in a variable declared after the process. It then acts before the
    // QProcess is destroyed, also when a failed check returns early; a discarded result would kill
    // the program at once. The guard holds a reference, not the process itself.
    return qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    });
}

} // namespace

// Stands in for the desktop: QDesktopServices hands it every URL of the schemes it is set for.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // Called by its name, which initTestCase passes as a string, so it must stay a slot with this
    // name and a QUrl parameter.
    void openUrl(const QUrl &url) { urls.append(url); }
};

// Qt Test runs each private slot as a test and finds its rows in the slot of the same name with
// _data appended, so the two names must be changed together. The four slots at the top have names
// the framework knows and are no tests. With rows, init and cleanup run around every single row,
// so no file or recorded link passes from one row to the next.
class tst_Viewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // The form on a plain main window.
    void formObjectTree_data();
    void formObjectTree();
    void formLayoutOrder_data();
    void formLayoutOrder();
    void formSpacers_data();
    void formSpacers();
    void formWindowParts();
    void formViewProperties();
    void formButtons_data();
    void formButtons();
    void formShowsNoTips();
    void formObjectName_data();
    void formObjectName();
    void formTranslation();
    void formLayoutOnResize_data();
    void formLayoutOnResize();

    // The viewer window in this process.
    void windowMetaObject();
    void tabOrder_data();
    void tabOrder();
    void zoomButtons_data();
    void zoomButtons();
    void exitEndsEventLoop_data();
    void exitEndsEventLoop();
    void linkGoesToDesktop_data();
    void linkGoesToDesktop();
    void lineEndings();
    void decoding_data();
    void decoding();
    void emptyFile();
    void relativeNameTitledAsTyped_data();
    void relativeNameTitledAsTyped();
    void windowTextsTranslatedInTheirContext();
    void loadFailure_data();
    void loadFailure();

    // The real program under Xvfb.
    void programLoadFailure_data();
    void programLoadFailure();
    void programShowsSamplePage();

private:
    // Only builds the name and creates nothing, so it also serves for files that must be missing.
    // It needs m_dir and so works only between init and cleanup.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString createFile(const QString &name, const QByteArray &bytes);
    // Makes the named file exist but unopenable for whoever runs the viewer; empty when that is
    // not possible here.
    QString prepareUnreadable(const QString &name, bool forOtherUser, QString *pWhyNot);
    void showAndActivate(QWidget *window);

    // Held by pointer because every row gets another folder; resetting it deletes the old one with
    // its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_savedCurrentDir;
    // Registered as the URL handler for the whole run, so it belongs to the test object and is
    // only emptied between the rows.
    UrlRecorder m_urls;
};

// The schemes must cover every target in linkGoesToDesktop_data, since a URL with a scheme that
// has no handler would go on to the real desktop.
void tst_Viewer::initTestCase()
{
    // The empty scheme catches relative links and bare fragments.
    for (const char *scheme : {"https", "mailto", "file", ""})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "openUrl");
}

// Must name the same schemes as initTestCase, so that no handler still points at m_urls when the
// test object is destroyed.
void tst_Viewer::cleanupTestCase()
{
    for (const char *scheme : {"https", "mailto", "file", ""})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void tst_Viewer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    // Some tests make the temporary folder the current one, and cleanup needs the way back.
    m_savedCurrentDir = QDir::currentPath();
    m_urls.urls.clear();
}

void tst_Viewer::cleanup()
{
    // Comes before the reset, otherwise the process would stand in a folder that is being deleted.
    QDir::setCurrent(m_savedCurrentDir);
    m_dir.reset();
}

// Returns the full path, or an empty string when writing failed. Callers check for the empty
// string, because the viewer would take it for a missing argument and fail for another reason than
// the one under test.
QString tst_Viewer::createFile(const QString &name, const QByteArray &bytes)
{
    return zeltest::writeFile(path(name), bytes) ? path(name) : QString();
}

// Who must be kept out depends on who runs the viewer: this process itself, or user nobody when
// the tests run as root and forOtherUser is set. When neither can be arranged, the reason goes to
// pWhyNot and the caller skips the row instead of failing it.
QString tst_Viewer::prepareUnreadable(const QString &name, bool forOtherUser, QString *pWhyNot)
{
    const QString file = createFile(name, "<p>secret</p>");
    if (file.isEmpty()) {
        *pWhyNot = QStringLiteral("could not write ") + name;
        return QString();
    }
    if (runningAsRoot()) {
        // Root reads any file; only another user is kept out, and that user must reach the folder.
        if (!forOtherUser) {
            *pWhyNot =
                QStringLiteral("running as root, who may read any file; the unreadable file is covered "
                               "by programLoadFailure, which runs the viewer as user nobody");
            return QString();
        }
        if (const QString reason = zeltest::unprivilegedUserUnavailable(); !reason.isEmpty()) {
            *pWhyNot = reason;
            return QString();
        }
        // The temporary folder is open to its owner only. Nobody must be able to enter it, or the
        // viewer would report the file as missing instead of unreadable.
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                 QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                 QFile::ExeOther);
        // Owned by root and open to its owner alone, so nobody can see that the file exists but
        // cannot open it.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    } else {
        // Takes the rights from the owner too, since here the viewer runs as the same user that
        // wrote the file.
        QFile::setPermissions(file, QFile::Permissions());
    }
    return file;
}

// Keyboard tests need this, because QApplication::focusWidget gives no widget while none of the
// program's windows is active. A QVERIFY that fails in here marks the test as failed but returns
// only from this helper, not from the test that called it.
void tst_Viewer::showAndActivate(QWidget *window)
{
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// ---- The form ------------------------------------------------------------------------------

void tst_Viewer::formObjectTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");

    const QString window = QString::fromLatin1(kWindowName);
    QTest::newRow("centralwidget") << "centralwidget"
                                   << "QWidget" << window;
    QTest::newRow("verticalLayout_2") << "verticalLayout_2"
                                      << "QVBoxLayout"
                                      << "centralwidget";
    QTest::newRow("horizontalLayout_2") << "horizontalLayout_2"
                                        << "QHBoxLayout"
                                        << "verticalLayout_2";
    QTest::newRow("horizontalLayout") << "horizontalLayout"
                                      << "QHBoxLayout"
                                      << "horizontalLayout_2";
    // A layout hands its widgets to the widget it is installed on, so the parent here is
    // centralwidget although the view lies three layouts deep. The layouts themselves have the
    // enclosing layout as parent.
    QTest::newRow("m_pTextBrowserHtmlView") << "m_pTextBrowserHtmlView"
                                            << "QTextBrowser"
                                            << "centralwidget";
    QTest::newRow("verticalLayout") << "verticalLayout"
                                    << "QVBoxLayout"
                                    << "horizontalLayout_2";
    QTest::newRow("m_pPushButton_ZoomIn") << "m_pPushButton_ZoomIn"
                                          << "QPushButton"
                                          << "centralwidget";
    QTest::newRow("m_pPushButton_ZoomOut") << "m_pPushButton_ZoomOut"
                                           << "QPushButton"
                                           << "centralwidget";
    QTest::newRow("m_pHorizontalLayout_Buttons") << "m_pHorizontalLayout_Buttons"
                                                 << "QHBoxLayout"
                                                 << "verticalLayout_2";
    QTest::newRow("m_pPushButton_Exit") << "m_pPushButton_Exit"
                                        << "QPushButton"
                                        << "centralwidget";
    QTest::newRow("menubar") << "menubar"
                             << "QMenuBar" << window;
    QTest::newRow("statusbar") << "statusbar"
                               << "QStatusBar" << window;
}

void tst_Viewer::formObjectTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);

    QMainWindow window;
    Ui::ZelQtHtmlTiniViewerMainWindow form;
    form.setupUi(&window);

    // Null for a name that formObjects does not know, so a row added above needs an entry there
    // too.
    QObject *member = formObjects(form).value(name);
    QVERIFY(member);
    QCOMPARE(member->objectName(), name);
    QCOMPARE(QString::fromLatin1(member->metaObject()->className()), className);
    QVERIFY(member->parent());
    QCOMPARE(member->parent()->objectName(), parentName);
    // The search covers all levels below the window. Comparing with a list of one proves that the
    // name is unique and belongs to the very object the form's member points to.
    const QList<QObject *> named = window.findChildren<QObject *>(name);
    QCOMPARE(named, QList<QObject *>{member});
}

void tst_Viewer::formLayoutOrder_data()
{
    // The items are written the way describeLayoutItem prints them, in layout order. In the button
    // column the spacer comes last and so pushes both zoom buttons to the top; in the bottom row
    // it comes first and pushes the exit button to the right.
    QTest::addColumn<QString>("layoutName");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("verticalLayout_2")
        << "verticalLayout_2"
        << QStringList{"layout horizontalLayout_2", "layout m_pHorizontalLayout_Buttons"};
    QTest::newRow("horizontalLayout_2")
        << "horizontalLayout_2" << QStringList{"layout horizontalLayout", "layout verticalLayout"};
    QTest::newRow("horizontalLayout") << "horizontalLayout" << QStringList{"widget m_pTextBrowserHtmlView"};
    QTest::newRow("verticalLayout") << "verticalLayout"
                                    << QStringList{"widget m_pPushButton_ZoomIn",
                                                   "widget m_pPushButton_ZoomOut", "spacer 20x40"};
    QTest::newRow("m_pHorizontalLayout_Buttons")
        << "m_pHorizontalLayout_Buttons" << QStringList{"spacer 233x20", "widget m_pPushButton_Exit"};
}

void tst_Viewer::formLayoutOrder()
{
    QFETCH(QString, layoutName);
    QFETCH(QStringList, items);

    QMainWindow window;
    Ui::ZelQtHtmlTiniViewerMainWindow form;
    form.setupUi(&window);

    auto *layout = qobject_cast<QBoxLayout *>(formObjects(form).value(layoutName));
    QVERIFY(layout);
    QStringList actual;
    for (int i = 0; i < layout->count(); ++i) {
        actual << describeLayoutItem(layout->itemAt(i));
        // Without stretch factors and alignments, only the size policies of the items decide who
        // gets spare room. formLayoutOnResize shows the effect.
        QCOMPARE(layout->stretch(i), 0);
        QCOMPARE(layout->itemAt(i)->alignment(), Qt::Alignment());
    }
    QCOMPARE(actual, items);
}

void tst_Viewer::formSpacers_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSizePolicy::Policy>("horizontalPolicy");
    QTest::addColumn<QSizePolicy::Policy>("verticalPolicy");

    // Each spacer expands in one direction only, the one in which it has to push its neighbours;
    // in the other it asks for its minimum.
    QTest::newRow("verticalSpacer") << true << QSize(20, 40) << QSizePolicy::Minimum
                                    << QSizePolicy::Expanding;
    QTest::newRow("horizontalSpacer")
        << false << QSize(233, 20) << QSizePolicy::Expanding << QSizePolicy::Minimum;
}

void tst_Viewer::formSpacers()
{
    QFETCH(bool, vertical);
    QFETCH(QSize, size);
    QFETCH(QSizePolicy::Policy, horizontalPolicy);
    QFETCH(QSizePolicy::Policy, verticalPolicy);

    QMainWindow window;
    Ui::ZelQtHtmlTiniViewerMainWindow form;
    form.setupUi(&window);

    // Spacers carry no object name to look them up by, so the flag picks the member.
    QSpacerItem *spacer = vertical ? form.verticalSpacer : form.horizontalSpacer;
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), size);
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), horizontalPolicy);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), verticalPolicy);
}

void tst_Viewer::formWindowParts()
{
    QMainWindow window;
    Ui::ZelQtHtmlTiniViewerMainWindow form;
    form.setupUi(&window);

    // The window is not shown in this test, so the sizes are those that setupUi assigns and not
    // the result of a layout pass.
    QCOMPARE(window.size(), QSize(575, 464));
    // The form's own placeholder title. The viewer window replaces it with one that contains the
    // file name, which the tests further down compare.
    QCOMPARE(window.windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(window.centralWidget(), form.centralwidget);
    QCOMPARE(form.centralwidget->layout(), form.verticalLayout_2);
    QCOMPARE(window.menuBar(), form.menubar);
    QCOMPARE(form.menubar->geometry(), QRect(0, 0, 575, 22));
    QVERIFY(form.menubar->actions().isEmpty());
    QCOMPARE(window.statusBar(), form.statusbar);
    QVERIFY(form.statusbar->currentMessage().isEmpty());
}

void tst_Viewer::formViewProperties()
{
    QMainWindow window;
    Ui::ZelQtHtmlTiniViewerMainWindow form;
    form.setupUi(&window);
    QTextBrowser *view = form.m_pTextBrowserHtmlView;

    QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(view->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);
    QCOMPARE(view->autoFormatting(), QTextEdit::AutoFormatting(QTextEdit::AutoNone));
    // The sum of four Qt flags: selecting by mouse (1) and by keyboard (2), links by mouse (4) and
    // by keyboard (8). The flag for editing, 16, is not among them, which fits the read-only check
    // that follows.
    QCOMPARE(int(view->textInteractionFlags()), 15);
    QVERIFY(view->isReadOnly());
    // With both switches off the browser does not follow a link itself, so the window's
    // anchorClicked slot can decide where it goes.
    QVERIFY(!view->openLinks());
    QVERIFY(!view->openExternalLinks());
    QVERIFY(view->source().isEmpty());
    QVERIFY(view->searchPaths().isEmpty());

    // Typing into the view must not change its text, whatever has the focus inside it.
    view->setHtml(QStringLiteral("<p>fixed text</p>"));
    showAndActivate(&window);
    view->setFocus();
    // Sent with the focus in the view of an active window, so an editable view would really take
    // these keys.
    QTest::keyClicks(view, QStringLiteral("abc"));
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(view->toPlainText(), QStringLiteral("fixed text"));
    // Selecting by keyboard works.
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view->textCursor().selectedText(), QStringLiteral("fixed text"));
}

void tst_Viewer::formButtons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("minimumSize");
    QTest::addColumn<QSize>("maximumSize");

    // The maximum Qt reports for a widget that was given none. The zoom buttons have equal minimum
    // and maximum instead, which fixes them at 23 by 23.
    const QSize unlimited(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QTest::newRow("zoom in") << "m_pPushButton_ZoomIn"
                             << "+" << QSize(23, 23) << QSize(23, 23);
    QTest::newRow("zoom out") << "m_pPushButton_ZoomOut"
                              << "-" << QSize(23, 23) << QSize(23, 23);
    QTest::newRow("exit") << "m_pPushButton_Exit"
                          << "&Beenden" << QSize(0, 0) << unlimited;
}

void tst_Viewer::formButtons()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QSize, minimumSize);
    QFETCH(QSize, maximumSize);

    QMainWindow window;
    Ui::ZelQtHtmlTiniViewerMainWindow form;
    form.setupUi(&window);

    auto *button = qobject_cast<QPushButton *>(formObjects(form).value(name));
    QVERIFY(button);
    QCOMPARE(button->text(), text);
    QCOMPARE(button->minimumSize(), minimumSize);
    QCOMPARE(button->maximumSize(), maximumSize);
    // Outside a dialog a QPushButton answers false unless the property was set, so true shows that
    // the form sets it.
    QVERIFY(button->autoDefault());
    QVERIFY(!button->isDefault());
}

void tst_Viewer::formShowsNoTips()
{
    QMainWindow window;
    Ui::ZelQtHtmlTiniViewerMainWindow form;
    form.setupUi(&window);

    // The search also finds the widgets Qt creates itself, such as the view's viewport and scroll
    // bars; the object name in the message tells which one failed.
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
        QVERIFY2(widget->statusTip().isEmpty(), qPrintable(widget->objectName()));
        QVERIFY2(widget->whatsThis().isEmpty(), qPrintable(widget->objectName()));
    }
}

void tst_Viewer::formObjectName_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");

    // setupUi names a window only when it has no name yet, so a name given by the program
    // survives.
    QTest::newRow("unnamed window gets the form's name") << QString() << QString::fromLatin1(kWindowName);
    QTest::newRow("named window keeps its name") << "myViewerWindow"
                                                 << "myViewerWindow";
}

void tst_Viewer::formObjectName()
{
    QFETCH(QString, given);
    QFETCH(QString, expected);

    QMainWindow window;
    // Must come before setupUi, which looks at the name while it runs.
    window.setObjectName(given);
    Ui::ZelQtHtmlTiniViewerMainWindow form;
    form.setupUi(&window);
    QCOMPARE(window.objectName(), expected);
}

void tst_Viewer::formTranslation()
{
    // The form's texts are looked up under the form's name, not under that of the viewer class;
    // windowTextsTranslatedInTheirContext covers the other one.
    BracketTranslator translator(kWindowName);
    // Installed before setupUi, because the form fetches its texts there. No removal is needed: a
    // translator takes itself out of the application when it is destroyed.
    QVERIFY(QCoreApplication::installTranslator(&translator));

    QMainWindow window;
    Ui::ZelQtHtmlTiniViewerMainWindow form;
    form.setupUi(&window);

    QCOMPARE(window.windowTitle(), QStringLiteral("[MainWindow]"));
    QCOMPARE(form.m_pPushButton_Exit->text(), QStringLiteral("[&Beenden]"));
    // No brackets here: the two signs are set without asking a translator, so they look the same
    // in every language.
    QCOMPARE(form.m_pPushButton_ZoomIn->text(), QStringLiteral("+"));
    QCOMPARE(form.m_pPushButton_ZoomOut->text(), QStringLiteral("-"));
}

void tst_Viewer::formLayoutOnResize_data()
{
    QTest::addColumn<QSize>("size");

    // The first row repeats the form's own size, the other two change width and height together,
    // so both directions are tested growing and shrinking.
    QTest::newRow("form size") << QSize(575, 464);
    QTest::newRow("larger") << QSize(960, 720);
    QTest::newRow("smaller") << QSize(420, 330);
}

void tst_Viewer::formLayoutOnResize()
{
    QFETCH(QSize, size);

    QMainWindow window;
    Ui::ZelQtHtmlTiniViewerMainWindow form;
    form.setupUi(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTextBrowser *view = form.m_pTextBrowserHtmlView;

    // Whatever the view does not get at the form's size is the fixed part of the layout.
    const QSize fixedPart = form.centralwidget->size() - view->size();

    window.resize(size);
    // The new sizes may only arrive through the event loop, so this and the next check are retried
    // until they hold or time out.
    QTRY_COMPARE(window.size(), size);
    // All of the change must go to the view. From 575x464 to 960x720 the window gains 385 in width
    // and 256 in height, and so must the view, while the rest keeps its size.
    QTRY_COMPARE(form.centralwidget->size() - view->size(), fixedPart);

    const QRect zoomIn = form.m_pPushButton_ZoomIn->geometry();
    const QRect zoomOut = form.m_pPushButton_ZoomOut->geometry();
    const QRect exit = form.m_pPushButton_Exit->geometry();
    QCOMPARE(zoomIn.size(), QSize(23, 23));
    QCOMPARE(zoomOut.size(), QSize(23, 23));
    // Both zoom buttons at the top of the column right of the view.
    QCOMPARE(zoomIn.top(), view->geometry().top());
    // QRect::bottom is the last row inside the rectangle, so 1 is added to reach the first row
    // below it. A button 23 high with its top at 9 ends at 31; with a spacing of 6 the next one
    // would start at 38.
    QCOMPARE(zoomOut.top(), zoomIn.bottom() + 1 + form.verticalLayout->spacing());
    QVERIFY(zoomIn.left() > view->geometry().right());
    // The exit button at the right end of the bottom row.
    QVERIFY(exit.top() > view->geometry().bottom());
    // Compares right edges, because the exit button is wider than the zoom buttons and only the
    // right side lines up.
    QCOMPARE(exit.right(), zoomIn.right());
}

// ---- The viewer window --------------------------------------------------------------------

void tst_Viewer::windowMetaObject()
{
    const QString page = createFile(QStringLiteral("page.html"), "<p>x</p>");
    QVERIFY(!page.isEmpty());
    ZelQtHtmlTiniViewer window(page);

    // The class name is also the translation context of the window's texts.
    const QMetaObject *meta = window.metaObject();
    QCOMPARE(meta->className(), "ZelQtHtmlTiniViewer");
    QCOMPARE(meta->superClass(), &QMainWindow::staticMetaObject);
    // The offset is the number of methods inherited, so the difference counts those the class
    // declares itself: one, the slot checked next.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 1);
    const QMetaMethod slot = meta->method(meta->methodOffset());
    QCOMPARE(slot.methodSignature(), QByteArray("anchorClicked(QUrl)"));
    QCOMPARE(slot.methodType(), QMetaMethod::Slot);
    QCOMPARE(slot.access(), QMetaMethod::Protected);
    // A total equal to the offset means that the class adds nothing of its own. The two checks
    // after this one work the same way.
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
    QCOMPARE(meta->classInfoCount(), meta->classInfoOffset());

    Ui::ZelQtHtmlTiniViewerMainWindow *form = &window;
    QCOMPARE(window.qt_metacast("ZelQtHtmlTiniViewer"), static_cast<void *>(&window));
    // The form is a second base class and may lie at another address inside the window, so the
    // result is compared with the converted pointer and not with the address of the window.
    QCOMPARE(window.qt_metacast("Ui::ZelQtHtmlTiniViewerMainWindow"), static_cast<void *>(form));
    QCOMPARE(window.qt_metacast("QMainWindow"), static_cast<void *>(static_cast<QMainWindow *>(&window)));

    QCOMPARE(window.objectName(), QString::fromLatin1(kWindowName));
    QCOMPARE(window.size(), QSize(575, 464));
    // The constructor only builds the window; showing it is left to the caller, and every test
    // below that needs it visible does so.
    QVERIFY(!window.isVisible());
}

void tst_Viewer::tabOrder_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QStringList>("focusAfterEachTab");

    // The focus starts in the view and each entry names the widget that has it after one more Tab,
    // so the list ends where the round began.
    QTest::newRow("page without links") << QByteArray("<p>no links here</p>")
                                        << QStringList{"m_pPushButton_ZoomIn", "m_pPushButton_ZoomOut",
                                                       "m_pPushButton_Exit", "m_pTextBrowserHtmlView"};
    // Inside the view Tab first steps to the link, then leaves the view.
    QTest::newRow("page with a link")
        << QByteArray("<p>see <a href=\"https://example.org/\">example</a></p>")
        << QStringList{"m_pTextBrowserHtmlView", "m_pPushButton_ZoomIn", "m_pPushButton_ZoomOut",
                       "m_pPushButton_Exit", "m_pTextBrowserHtmlView"};
}

void tst_Viewer::tabOrder()
{
    QFETCH(QByteArray, html);
    QFETCH(QStringList, focusAfterEachTab);

    const QString page = createFile(QStringLiteral("page.html"), html);
    QVERIFY(!page.isEmpty());
    ZelQtHtmlTiniViewer window(page);
    showAndActivate(&window);
    // Sets a fixed starting point, so that the rows do not depend on which widget gets the focus
    // when the window opens.
    window.m_pTextBrowserHtmlView->setFocus();
    QCOMPARE(QApplication::focusWidget(), window.m_pTextBrowserHtmlView);

    QStringList focusSeen;
    for (int i = 0; i < focusAfterEachTab.size(); ++i) {
        // The key goes to whichever widget has the focus now, as a real key press would, and not
        // to a fixed one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focusSeen << QApplication::focusWidget()->objectName();
        // When the first Tab stays inside the view it must have moved to the link, which the
        // browser shows by selecting its text. Without this check a Tab that did nothing would
        // look the same.
        if (i == 0 && focusSeen.first() == QLatin1String("m_pTextBrowserHtmlView"))
            QCOMPARE(window.m_pTextBrowserHtmlView->textCursor().selectedText(), QStringLiteral("example"));
    }
    QCOMPARE(focusSeen, focusAfterEachTab);
}

void tst_Viewer::zoomButtons_data()
{
    QTest::addColumn<QString>("clicks");
    QTest::addColumn<int>("pointsChange");

    // One click changes the size by one point, so the expected change is the plus signs less the
    // minus signs: "-++" gives -1 + 1 + 1 = 1.
    QTest::newRow("plus once") << "+" << 1;
    QTest::newRow("plus three times") << "+++" << 3;
    QTest::newRow("minus once") << "-" << -1;
    QTest::newRow("minus twice") << "--" << -2;
    QTest::newRow("plus then minus") << "+-" << 0;
    QTest::newRow("minus then plus twice") << "-++" << 1;
}

void tst_Viewer::zoomButtons()
{
    QFETCH(QString, clicks);
    QFETCH(int, pointsChange);

    const QString page = createFile(QStringLiteral("page.html"), "<h1>Title</h1><p>Some text.</p>");
    QVERIFY(!page.isEmpty());
    ZelQtHtmlTiniViewer window(page);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTextBrowser *view = window.m_pTextBrowserHtmlView;
    // The size to start from depends on the system's font, so the test compares the difference and
    // no fixed number.
    const qreal pointsBefore = view->font().pointSizeF();
    const QString textBefore = view->toPlainText();

    for (const QChar click : clicks) {
        QPushButton *button =
            click == QLatin1Char('+') ? window.m_pPushButton_ZoomIn : window.m_pPushButton_ZoomOut;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QCOMPARE(view->font().pointSizeF(), pointsBefore + pointsChange);
    // Zooming may change how the page looks, but not what it says.
    QCOMPARE(view->toPlainText(), textBefore);
}

void tst_Viewer::exitEndsEventLoop_data()
{
    QTest::addColumn<bool>("byMnemonic");

    // The B comes from the ampersand in the button text "&Beenden", so a change of that text
    // changes the key as well.
    QTest::newRow("exit button clicked") << false;
    QTest::newRow("Alt+B") << true;
}

void tst_Viewer::exitEndsEventLoop()
{
    QFETCH(bool, byMnemonic);

    const QString page = createFile(QStringLiteral("page.html"), "<p>x</p>");
    QVERIFY(!page.isEmpty());
    ZelQtHtmlTiniViewer window(page);
    showAndActivate(&window);

    // A delay of 0 runs the function once the event loop has started. Done directly, the click
    // would come before exec, when there is no loop yet that could end.
    QTimer::singleShot(0, &window, [&window, byMnemonic] {
        if (byMnemonic)
            QTest::keyClick(&window, Qt::Key_B, Qt::AltModifier);
        else
            QTest::mouseClick(window.m_pPushButton_Exit, Qt::LeftButton);
    });
    // Should the window stay open, this ends the loop with a code the test does not expect.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    // Ten seconds are only a limit; the normal way ends the loop long before and exec then returns
    // 0 instead of 99.
    watchdog.start(10000);

    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!window.isVisible());
}

void tst_Viewer::linkGoesToDesktop_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<int>("tabsToLink"); // 0: clicked with the mouse

    // The keyboard rows further down count the links in the order of the page: web is 1, mail 2,
    // other 3, down 4 and file 5. Whoever reorders the links in the test has to adapt these
    // numbers.
    QTest::newRow("web link, mouse") << "https://example.org/page?x=1#part" << 0;
    QTest::newRow("mail link, mouse") << "mailto:support@example.org" << 0;
    QTest::newRow("relative page, mouse") << "other.html" << 0;
    QTest::newRow("fragment only, mouse") << "#end" << 0;
    QTest::newRow("local file, mouse") << "file:///tmp/zel-viewer-elsewhere.html" << 0;
    QTest::newRow("web link, keyboard") << "https://example.org/page?x=1#part" << 1;
    QTest::newRow("relative page, keyboard") << "other.html" << 3;
    QTest::newRow("fragment only, keyboard") << "#end" << 4;
}

void tst_Viewer::linkGoesToDesktop()
{
    QFETCH(QString, href);
    QFETCH(int, tabsToLink);

    QByteArray html = "<p><a href=\"https://example.org/page?x=1#part\">web</a> "
                      "<a href=\"mailto:support@example.org\">mail</a> "
                      "<a href=\"other.html\">other</a> "
                      "<a href=\"#end\">down</a> "
                      "<a href=\"file:///tmp/zel-viewer-elsewhere.html\">file</a></p>";
    // Makes the page much longer than the view. Only then would following "#end" move the scroll
    // bar, which the test has to be able to notice.
    for (int i = 0; i < 120; ++i)
        html += "<p>filler line " + QByteArray::number(i) + "</p>";
    html += "<p><a name=\"end\">the end</a></p>";
    // A page beside the shown one, where a viewer resolving relative links would go.
    QVERIFY(!createFile(QStringLiteral("other.html"), "<p>the other page</p>").isEmpty());
    const QString page = createFile(QStringLiteral("page.html"), html);
    QVERIFY(!page.isEmpty());
    // With the page's folder as the current one, a viewer that resolved "other.html" itself would
    // find the file, load it and be caught by the comparison of the contents.
    QVERIFY(QDir::setCurrent(m_dir->path()));

    ZelQtHtmlTiniViewer window(page);
    showAndActivate(&window);
    QTextBrowser *view = window.m_pTextBrowserHtmlView;
    const QString htmlBefore = view->toHtml();
    const int scrollBefore = view->verticalScrollBar()->value();
    // Makes sure that there is something to scroll; otherwise the unchanged position checked at
    // the end would prove nothing.
    QVERIFY(view->verticalScrollBar()->maximum() > 0);

    if (tabsToLink == 0) {
        const QPoint where = linkPosition(view, href);
        // Confirms that the point really lies on the wanted link, so a later failure is about the
        // viewer and not about the aim.
        QCOMPARE(view->anchorAt(where), href);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    } else {
        view->setFocus();
        for (int i = 0; i < tabsToLink; ++i)
            QTest::keyClick(view, Qt::Key_Tab);
        // Each Tab selects the next link, and Return follows the selected one. Checking the target
        // first catches a wrong number of Tabs.
        QCOMPARE(view->textCursor().charFormat().anchorHref(), href);
        QTest::keyClick(view, Qt::Key_Return);
    }

    // Exactly one URL: a click that was handled twice would fail here as well as one that was
    // lost.
    QCOMPARE(m_urls.urls, QList<QUrl>{QUrl(href)});
    // The text must be that of the page, so "other.html" has to arrive as it stands and not as a
    // full path.
    QCOMPARE(m_urls.urls.first().toString(), href);
    QCOMPARE(view->toHtml(), htmlBefore);
    // The source stays empty because the page is not loaded by URL; a browser that had followed
    // the link would name it here.
    QVERIFY(view->source().isEmpty());
    QCOMPARE(view->verticalScrollBar()->value(), scrollBefore);
    QCOMPARE(window.windowTitle(), QStringLiteral("ZelHtmlTiniViwer: ") + page);
}

void tst_Viewer::lineEndings()
{
    const QByteArray lf = "<html>\n<body>\n<pre>first line\nsecond line\n\nfourth line</pre>\n"
                          "<p>one\nparagraph</p>\n</body>\n</html>\n";
    QByteArray crlf = lf;
    // Changes every line end, those inside the preformatted block included, where line ends are
    // shown and a leftover carriage return would matter most.
    crlf.replace("\n", "\r\n");
    const QString lfPage = createFile(QStringLiteral("lf.html"), lf);
    const QString crlfPage = createFile(QStringLiteral("crlf.html"), crlf);
    QVERIFY(!lfPage.isEmpty() && !crlfPage.isEmpty());

    ZelQtHtmlTiniViewer lfWindow(lfPage);
    ZelQtHtmlTiniViewer crlfWindow(crlfPage);

    const QString shown = lfWindow.m_pTextBrowserHtmlView->toPlainText();
    // Looks for the empty line as well, which would vanish or double if the two characters were
    // treated as two line ends.
    QVERIFY(shown.contains(QStringLiteral("first line\nsecond line\n\nfourth line")));
    QCOMPARE(crlfWindow.m_pTextBrowserHtmlView->toPlainText(), shown);
    QCOMPARE(crlfWindow.m_pTextBrowserHtmlView->toHtml(), lfWindow.m_pTextBrowserHtmlView->toHtml());
    // The equality above would also hold if both pages had gained the same stray character; this
    // excludes it.
    QVERIFY(!crlfWindow.m_pTextBrowserHtmlView->toHtml().contains(QLatin1Char('\r')));
}

void tst_Viewer::decoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    // The bytes C3 BC and C3 9F are the UTF-8 forms of U+00FC and U+00DF, so two bytes each become
    // one character.
    QTest::newRow("UTF-8") << QByteArray("<p>Gr\xC3\xBC\xC3\x9F Gott</p>")
                           << QStringLiteral("Gr\u00FC\u00DF Gott");
    // In UTF-8, E9 opens a sequence of three bytes, but a "<" follows. The byte is therefore
    // replaced by U+FFFD and the text after it is kept.
    QTest::newRow("Latin-1 byte") << QByteArray("<p>caf\xE9</p>") << QStringLiteral("caf\uFFFD");
    // 93 and 94 can only continue a sequence, and none was begun, so each of them gives one
    // replacement character.
    QTest::newRow("Windows-1252 quotes")
        << QByteArray("<p>\x93Hallo\x94</p>") << QStringLiteral("\uFFFDHallo\uFFFD");
    // The declared character set changes nothing: the result is the same as without it. The next
    // row shows the other side, UTF-8 bytes that are read correctly in spite of a wrong
    // declaration.
    QTest::newRow("declared Latin-1, Latin-1 bytes")
        << QByteArray(
               "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
               "</head><body><p>caf\xE9</p></body></html>")
        << QStringLiteral("caf\uFFFD");
    QTest::newRow("declared Latin-1, UTF-8 bytes")
        << QByteArray("<html><head><meta "
                      "charset=\"iso-8859-1\"></head><body><p>Gr\xC3\xBC\xC3\x9F</p></body></html>")
        << QStringLiteral("Gr\u00FC\u00DF");
}

void tst_Viewer::decoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);

    const QString page = createFile(QStringLiteral("page.html"), bytes);
    QVERIFY(!page.isEmpty());
    ZelQtHtmlTiniViewer window(page);
    QCOMPARE(window.m_pTextBrowserHtmlView->toPlainText(), shown);
}

// An empty page is no error. The file exists and can be opened, so the window is built and titled
// as usual, unlike the cases in loadFailure.
void tst_Viewer::emptyFile()
{
    const QString page = createFile(QStringLiteral("empty.html"), QByteArray());
    QVERIFY(!page.isEmpty());
    ZelQtHtmlTiniViewer window(page);

    QVERIFY(window.m_pTextBrowserHtmlView->toPlainText().isEmpty());
    QCOMPARE(window.windowTitle(), QStringLiteral("ZelHtmlTiniViwer: ") + page);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.isVisible());
}

void tst_Viewer::relativeNameTitledAsTyped_data()
{
    QTest::addColumn<QString>("typed");

    QTest::newRow("bare name") << "page.html";
    QTest::newRow("dot slash") << "./page.html";
    QTest::newRow("through a subfolder") << "sub/../page.html";
}

void tst_Viewer::relativeNameTitledAsTyped()
{
    QFETCH(QString, typed);

    QVERIFY(!createFile(QStringLiteral("page.html"), "<p>relative page</p>").isEmpty());
    // On Unix the path "sub/../page.html" leads through the folder, so it must exist for that row
    // to find the page.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("sub")));
    QVERIFY(QDir::setCurrent(m_dir->path()));

    ZelQtHtmlTiniViewer window(typed);
    // The title repeats the name as it was passed, neither made absolute nor shortened:
    // "./page.html" keeps its dot and slash.
    QCOMPARE(window.windowTitle(), QStringLiteral("ZelHtmlTiniViwer: ") + typed);
    QCOMPARE(window.m_pTextBrowserHtmlView->toPlainText(), QStringLiteral("relative page"));
}

// The window's own texts are looked up in the window class's context, apart from the form's.
void tst_Viewer::windowTextsTranslatedInTheirContext()
{
    const QString file = createFile(QStringLiteral("page.html"), "<p>page</p>");
    QVERIFY(!file.isEmpty());
    BracketTranslator translator("ZelQtHtmlTiniViewer");
    QVERIFY(QCoreApplication::installTranslator(&translator));

    ZelQtHtmlTiniViewer window(file);
    // The brackets enclose the file name too, so the text is translated with its place marker
    // still in it and the name is filled in afterwards. Filling it in first would give a text that
    // no translation file contains.
    QCOMPARE(window.windowTitle(), QStringLiteral("[ZelHtmlTiniViwer: %1]").arg(file));
}

void tst_Viewer::loadFailure_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("secondLine"); // {path} stands for the full file name

    // This setup creates nothing and leaves the file name empty, the same as a program start
    // without an argument.
    QTest::newRow("no file name") << "none"
                                  << ""
                                  << "A valid filename must be passed.";
    QTest::newRow("missing file") << "missing"
                                  << "missing.html"
                                  << "File '{path}' does not exist..";
    // A marker in the name is part of the name and must reach the message untouched.
    QTest::newRow("missing file with markers in its name") << "missing"
                                                           << "missing %2 and %1.html"
                                                           << "File '{path}' does not exist..";
    // A folder passes the test for existence and fails only when it is opened, so it gets the same
    // message as the unreadable file.
    QTest::newRow("directory") << "directory"
                               << "folder.html"
                               << "File '{path}' ; can not open..";
    QTest::newRow("unreadable file") << "unreadable"
                                     << "secret.html"
                                     << "File '{path}' ; can not open..";
}

void tst_Viewer::loadFailure()
{
    QFETCH(QString, setup);
    QFETCH(QString, name);
    QFETCH(QString, secondLine);

    QString fileName;
    if (setup == QLatin1String("missing")) {
        fileName = path(name);
    } else if (setup == QLatin1String("directory")) {
        QVERIFY(QDir(m_dir->path()).mkdir(name));
        fileName = path(name);
    } else if (setup == QLatin1String("unreadable")) {
        QString whyNot;
        // The viewer runs in this process here, so this process is the one that must be refused;
        // as root the row is skipped.
        fileName = prepareUnreadable(name, false, &whyNot);
        if (fileName.isEmpty())
            QSKIP(qPrintable(whyNot));
    }
    // Replaces the marker as plain text, so a "%1" or "%2" in the file name reaches the expected
    // message unchanged.
    secondLine.replace(QStringLiteral("{path}"), fileName);

    // The box runs its own modal loop inside the constructor; this looks at it and closes it.
    SeenMessageBox box;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&box, &closer] {
        // Null or another kind of widget as long as the box is not open; the timer then simply
        // tries again 20 ms later.
        auto *messageBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!messageBox)
            return;
        // Stopped before the click, so that no further tick looks at the box while it closes.
        closer.stop();
        box.seen = true;
        box.title = messageBox->windowTitle();
        box.text = messageBox->text();
        box.icon = messageBox->icon();
        box.buttons = messageBox->standardButtons();
        if (QWidget *parent = messageBox->parentWidget()) {
            box.parentClass = QString::fromLatin1(parent->metaObject()->className());
            box.parentVisible = parent->isVisible();
        }
        // Ends the box's modal loop, which lets the constructor go on to its exception. Without
        // the click the test would hang.
        messageBox->button(QMessageBox::Ok)->click();
    });
    closer.start(20);

    int errorNumber = 0;
    QByteArray what;
    try {
        // Blocks inside the constructor until the timer has closed the box, so everything in box
        // is filled in before the exception arrives.
        ZelQtHtmlTiniViewer window(fileName);
        QFAIL("the window was built although the file cannot be shown");
    } catch (const zelt::ErrorNException &rError) {
        errorNumber = rError.errorNumber();
        what = rError.what();
    }

    QVERIFY(box.seen);
    // The box's own values are compared only here: a check that failed inside the timer function
    // would return from that function alone and leave the box open.
    QCOMPARE(box.title, QStringLiteral("Attention!"));
    QCOMPARE(box.text, QStringLiteral("An error has occurred.\n") + secondLine);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parentClass, QStringLiteral("ZelQtHtmlTiniViewer"));
    // The error comes up before the window is shown, so the user sees the box and no empty window
    // behind it.
    QVERIFY(!box.parentVisible);
    QCOMPARE(errorNumber, -1);
    QCOMPARE(what, QByteArray("ZelQtHtmlTiniViewer::init()"));
    // The half-built window went away with the exception.
    for (QWidget *widget : QApplication::allWidgets())
        QVERIFY(!qobject_cast<ZelQtHtmlTiniViewer *>(widget));
}

// ---- The real program ---------------------------------------------------------------------

void tst_Viewer::programLoadFailure_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("arguments"); // {path} stands for the file in the test folder
    QTest::addColumn<QString>("secondLine");

    QTest::newRow("no argument") << "none" << QStringList() << "A valid filename must be passed.";
    QTest::newRow("empty argument") << "none" << QStringList{""} << "A valid filename must be passed.";
    // The first argument decides, even when it is empty; the good file behind it is not tried in
    // its place.
    QTest::newRow("empty argument before a good file")
        << "good" << QStringList{"", "{path}"} << "A valid filename must be passed.";
    QTest::newRow("missing file") << "missing" << QStringList{"{path}"} << "File '{path}' does not exist..";
    QTest::newRow("missing file with markers in its name")
        << "missing %2" << QStringList{"{path}"} << "File '{path}' does not exist..";
    QTest::newRow("directory") << "directory" << QStringList{"{path}"} << "File '{path}' ; can not open..";
    QTest::newRow("file the user may not read")
        << "unreadable" << QStringList{"{path}"} << "File '{path}' ; can not open..";
}

void tst_Viewer::programLoadFailure()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, arguments);
    QFETCH(QString, secondLine);

    // Machines without these tools skip the row, naming the first one that is absent, instead of
    // reporting a failure of the viewer.
    const QString missingTool = zeltest::missingTool({"Xvfb", "xdotool", "xclip", "import"});
    if (!missingTool.isEmpty())
        QSKIP(
            qPrintable(missingTool + QStringLiteral(" is not installed; the real program is run under Xvfb, "
                                                    "driven by xdotool and read through xclip and import")));

    QString fileName;
    bool asOtherUser = false;
    if (setup == QLatin1String("good")) {
        fileName = createFile(QStringLiteral("good.html"), "<p>fine</p>");
    } else if (setup == QLatin1String("missing")) {
        fileName = path(QStringLiteral("missing.html"));
    } else if (setup == QLatin1String("missing %2")) {
        fileName = path(QStringLiteral("missing %2 and %1.html"));
    } else if (setup == QLatin1String("directory")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder.html")));
        fileName = path(QStringLiteral("folder.html"));
    } else if (setup == QLatin1String("unreadable")) {
        QString whyNot;
        fileName = prepareUnreadable(QStringLiteral("secret.html"), true, &whyNot);
        if (fileName.isEmpty())
            QSKIP(qPrintable(whyNot));
        // Only root has to start the viewer as somebody else; an ordinary user is already kept out
        // by the file's permissions.
        asOtherUser = runningAsRoot();
    }
    arguments.replaceInStrings(QStringLiteral("{path}"), fileName);
    secondLine.replace(QStringLiteral("{path}"), fileName);

    // Declared before the viewer process and therefore destroyed after it, so the display is still
    // there while the program is being ended.
    zeltest::XServer x;
    QString error;
    QVERIFY2(x.start(&error), qPrintable(error));

    QProcess viewer;
    viewer.setProcessEnvironment(x.environment());
    if (asOtherUser)
        zeltest::startAsUnprivilegedUser(viewer, QStringLiteral(ZEL_VIEWER_PROGRAM), arguments);
    else
        viewer.start(QStringLiteral(ZEL_VIEWER_PROGRAM), arguments);
    QVERIFY2(viewer.waitForStarted(10000), qPrintable(viewer.errorString()));
    const auto stopViewer = killWhenDone(viewer);

    // The message box is the only window the user ever gets.
    const QStringList windows = x.waitForWindows(viewer);
    // Expects exactly one window, so a main window that showed up beside the message box would
    // fail the test too. The viewer's error output goes into the message, as it often tells why no
    // window came.
    QVERIFY2(windows.size() == 1,
             qPrintable(QStringLiteral("visible windows: %1; viewer output: %2")
                            .arg(windows.join(QLatin1Char(' ')),
                                 QString::fromLocal8Bit(viewer.readAllStandardError()))));
    QCOMPARE(x.run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), windows.first()}),
             QStringLiteral("Attention!"));

    const QString text = x.copyMessageBoxText(windows.first(), path(QStringLiteral("box.png")), &error);
    QVERIFY2(!text.isEmpty(), qPrintable(error));
    QCOMPARE(text, QStringLiteral("An error has occurred.\n") + secondLine);

    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    QVERIFY2(viewer.waitForFinished(15000), "the program went on after the message box was closed");
    QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
    // The code must be the one made from -1; a crash is already ruled out by the line before.
    QCOMPARE(viewer.exitCode(), kFailureExitCode);
    QCOMPARE(viewer.readAllStandardOutput(), QByteArray());
}

void tst_Viewer::programShowsSamplePage()
{
    const QString missingTool = zeltest::missingTool({"Xvfb", "xdotool", "xclip", "import"});
    if (!missingTool.isEmpty())
        QSKIP(
            qPrintable(missingTool + QStringLiteral(" is not installed; the real program is run under Xvfb, "
                                                    "driven by xdotool and photographed with import")));

    zeltest::XServer x;
    QString error;
    QVERIFY2(x.start(&error), qPrintable(error));

    // Run from the sample's folder with a relative name; a second argument is ignored.
    QProcess viewer;
    viewer.setProcessEnvironment(x.environment());
    // Makes the relative name work, and the title checked below then shows "sample.html" without
    // any folder.
    viewer.setWorkingDirectory(QStringLiteral(ZEL_VIEWER_SAMPLE_DIR));
    viewer.start(QStringLiteral(ZEL_VIEWER_PROGRAM),
                 {QStringLiteral("sample.html"), QStringLiteral("ignored.html")});
    QVERIFY2(viewer.waitForStarted(10000), qPrintable(viewer.errorString()));
    const auto stopViewer = killWhenDone(viewer);

    const QStringList windows = x.waitForWindows(viewer);
    QVERIFY2(windows.size() == 1,
             qPrintable(QStringLiteral("visible windows: ") + windows.join(QLatin1Char(' '))));
    const QString window = windows.first();
    QCOMPARE(x.run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}),
             QStringLiteral("ZelHtmlTiniViwer: sample.html"));

    const QString shotPath = path(QStringLiteral("viewer.png"));
    const QImage shot = x.screenshot(window, shotPath);
    QVERIFY2(!shot.isNull(), "import took no screenshot of the viewer");
    const QString keepAs = qEnvironmentVariable("ZEL_VIEWER_SCREENSHOT");
    // Kept before the checks on size and colours, so the picture is there to look at even when one
    // of them fails.
    if (!keepAs.isEmpty()) {
        // QFile::copy does not overwrite, so a picture from an earlier run has to go first.
        QFile::remove(keepAs);
        QFile::copy(shotPath, keepAs);
    }
    QCOMPARE(shot.size(), QSize(575, 464));

    // Not blank: many colours, and the sample's blue banner is on screen.
    QSet<QRgb> colours;
    int bannerPixels = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            colours.insert(c.rgb());
            // Allows each channel to be up to 23 away from the banner's colour: red 8 to 54, green
            // 88 to 134, blue 186 to 232.
            if (qAbs(c.red() - 0x1f) < 24 && qAbs(c.green() - 0x6f) < 24 && qAbs(c.blue() - 0xd1) < 24)
                ++bannerPixels;
        }
    }
    QVERIFY2(colours.size() > 32, qPrintable(QStringLiteral("only %1 colours").arg(colours.size())));
    // The picture has 575 * 464 = 266800 pixels, so 5000 are just under two percent: about nine
    // full rows of the banner, more than a few stray pixels of a similar blue.
    QVERIFY2(bannerPixels > 5000, qPrintable(QStringLiteral("only %1 banner pixels").arg(bannerPixels)));

    // Alt+B ends the program normally.
    x.run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    // Sent only after the focus has arrived, which the --sync above waits for; otherwise the key
    // could go nowhere and the wait would run out.
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+b")});
    QVERIFY2(viewer.waitForFinished(15000), "Alt+B did not end the program");
    QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(viewer.exitCode(), 0);
    QCOMPARE(viewer.readAllStandardOutput(), QByteArray());
}

// Creates the QApplication the widgets need and runs the test class. The moc file is included
// after it because the classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(tst_Viewer)
#include "tst_viewer.moc"
