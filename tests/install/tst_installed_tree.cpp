// Installs the client and the server into a staging folder, as a package would lay them out, and
// runs them from there.
#include "command_run.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QUrl>

#include <filesystem>

using namespace Qt::StringLiterals;

namespace {

// Built into the names of the desktop entry, the metainfo file and every icon checked below.
const QString AppId = QStringLiteral(DORVANE_APP_ID);

// What installedFiles() demands of a path: Link a relative symlink reaching the client, Executable
// a file with the execute bit, Regular and OwnerOnly plain files without it, OwnerOnly ones also
// unreadable by group and others.
enum class Kind
{
    Regular,
    Executable,
    Link,
    OwnerOnly // may hold a secret
};

// Decompresses through the gzip program. A failure to finish or a nonzero exit gives an empty
// array, so a missing page shows up as a mismatch in the caller's comparison rather than as an
// error here.
QByteArray readGzip(const QString &file)
{
    const CommandResult result = runCommand(u"gzip"_s, {u"-dc"_s, file});
    return result.finished && result.exitCode == 0 ? result.output : QByteArray();
}

// cmake --install of the build tree into the staging folder `stage` (DESTDIR).
CommandResult installInto(const QString &stage, const QStringList &options)
{
    // Keeps the test's whole environment, so cmake is found on PATH, and adds only DESTDIR, which
    // cmake puts in front of every destination: /usr/bin/x lands at <stage>/usr/bin/x, the path
    // staged() builds.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DESTDIR"_s, stage);
    return runCommand(u"cmake"_s,
                      QStringList{u"--install"_s, QStringLiteral(DORVANE_BUILD_DIR)} + options,
                      environment);
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class InstalledTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void icons_data();
    void icons();
    void validators_data();
    void validators();
    void serviceUnit_data();
    void serviceUnit();
    void serviceFollowsThePrefix_data();
    void serviceFollowsThePrefix();
    void serverRunsFromTheTree();
    void clientFindsSkinAndListsPage();
    void clientWindowIsTheMenuEntry();
    void clientFindsItsTranslation();

private:
    // Where an installed path lies in the staging folder.
    QString staged(const QString &installedPath) const { return m_stage.path() + installedPath; }

    // One staging tree for the whole run, filled once by initTestCase and read by every test but
    // serviceFollowsThePrefix, which makes its own.
    QTemporaryDir m_stage;
};

void InstalledTree::initTestCase()
{
    QVERIFY(m_stage.isValid());
    // Each component goes in with its own --component install, both into the same tree, so the
    // stage holds those two components and no others the build defines.
    for (const QString &component : {u"client"_s, u"server"_s}) {
        const CommandResult install = installInto(m_stage.path(), {u"--component"_s, component});
        QVERIFY2(install.finished && install.exitCode == 0, describe(install));
    }
}

// Each row holds a path as on the installed system, the Kind it must have, and a source file its
// bytes must equal; an empty third column skips that comparison.
void InstalledTree::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("sameAsSource");

    // These are absolute paths on the target system; staged() glues them onto the stage path with
    // no separator, so each must start with '/'.
    const QString bin = QStringLiteral(DORVANE_BINDIR);
    const QString clientDir = QStringLiteral(DORVANE_LIBEXECDIR) + u"/dorvane"_s;
    const QString data = QStringLiteral(DORVANE_DATADIR);
    const QString man = QStringLiteral(DORVANE_MANDIR);
    QTest::newRow("client") << clientDir + u"/dorvane"_s << Kind::Executable << QString();
    QTest::newRow("link to the client") << bin + u"/dorvane"_s << Kind::Link << QString();
    QTest::newRow("skin beside the client")
        << clientDir + u"/Skin/Skin.she"_s << Kind::Regular << u"Skin/Skin.she"_s;
    QTest::newRow("English beside the client")
        << clientDir + u"/translations/dorvane_en.qm"_s << Kind::Regular << QString();
    QTest::newRow("server") << bin + u"/catalogue-server"_s << Kind::Executable << QString();
    QTest::newRow("desktop entry") << data + u"/applications/"_s + AppId + u".desktop"_s
                                   << Kind::Regular << u"packaging/"_s + AppId + u".desktop"_s;
    QTest::newRow("metainfo") << data + u"/metainfo/"_s + AppId + u".metainfo.xml"_s
                              << Kind::Regular << QString();
    QTest::newRow("scalable icon") << data + u"/icons/hicolor/scalable/apps/"_s + AppId + u".svg"_s
                                   << Kind::Regular << u"packaging/icons/"_s + AppId + u".svg"_s;
    QTest::newRow("client man page") << man + u"/man1/dorvane.1.gz"_s << Kind::Regular << QString();
    QTest::newRow("server man page")
        << man + u"/man1/catalogue-server.1.gz"_s << Kind::Regular << QString();
    QTest::newRow("service unit") << QStringLiteral(DORVANE_UNIT_DIR) +
                                         u"/dorvane-catalogue-server.service"_s
                                  << Kind::Regular << QString();
    QTest::newRow("service settings")
        << QStringLiteral(DORVANE_SYSCONFDIR) + u"/default/dorvane-catalogue-server"_s
        << Kind::OwnerOnly << u"packaging/server/dorvane-catalogue-server.default"_s;
    QTest::newRow("nginx site")
        << data + u"/doc/dorvane-catalogue-server/examples/nginx-catalogue-server.conf"_s
        << Kind::Regular << u"packaging/examples/nginx-catalogue-server.conf"_s;
    QTest::newRow("client copyright")
        << data + u"/doc/dorvane/copyright"_s << Kind::Regular << u"packaging/debian/copyright"_s;
    QTest::newRow("server changelog")
        << data + u"/doc/dorvane-catalogue-server/changelog.Debian.gz"_s << Kind::Regular
        << QString();
}

void InstalledTree::installedFiles()
{
    QFETCH(QString, path);
    QFETCH(Kind, kind);
    QFETCH(QString, sameAsSource);

    const QFileInfo file(staged(path));
    // QFileInfo::exists follows links, so a link whose target is missing already fails here.
    QVERIFY2(file.exists(), qPrintable(path));
    QCOMPARE(file.isSymLink(), kind == Kind::Link);
    if (kind == Kind::Link) {
        // Relative, so it holds wherever the tree is unpacked, and it reaches the real client.
        const std::filesystem::path text = std::filesystem::read_symlink(
            std::filesystem::path(QFile::encodeName(file.filePath()).toStdString()));
        // read_symlink gives the text stored in the link rather than the file it resolves to; only
        // that text tells a relative link from an absolute one.
        QVERIFY2(text.is_relative(), text.c_str());
        // Both sides are made canonical, so links within the stage path itself cannot make the
        // same file compare unequal.
        QCOMPARE(QFileInfo(file.symLinkTarget()).canonicalFilePath(),
                 QFileInfo(staged(QStringLiteral(DORVANE_LIBEXECDIR) + u"/dorvane/dorvane"_s))
                     .canonicalFilePath());
        return;
    }
    QVERIFY(file.isFile());
    // Every row but Executable must lack the execute bit, so a man page installed as executable
    // fails.
    QCOMPARE(file.isExecutable(), kind == Kind::Executable);
    // Packaged files are readable by all, or by their owner alone, and writable by the owner alone.
    QCOMPARE(file.permission(QFile::ReadOther), kind != Kind::OwnerOnly);
    QCOMPARE(file.permission(QFile::ReadGroup), kind != Kind::OwnerOnly);
    QVERIFY(!file.permission(QFile::WriteGroup) && !file.permission(QFile::WriteOther));
    // Rows whose installed file is not a verbatim copy of a source file, such as the .gz pages,
    // leave this column empty.
    if (!sameAsSource.isEmpty()) {
        QFile installed(file.filePath());
        QFile source(QStringLiteral(DORVANE_SOURCE_DIR) + u'/' + sameAsSource);
        QVERIFY(installed.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
        // A whole-file byte comparison: an install rule that rewrites the file, even by one
        // substituted path, fails the row.
        QCOMPARE(installed.readAll(), source.readAll());
    }
}

void InstalledTree::icons_data()
{
    QTest::addColumn<int>("size");
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%dpx", size) << size;
}

void InstalledTree::icons()
{
    QFETCH(int, size);
    // For size 48 this is <DATADIR>/icons/hicolor/48x48/apps/<AppId>.png; %2 appears twice and
    // both get the same number.
    const QString name = u"%1/icons/hicolor/%2x%2/apps/%3.png"_s.arg(
        QStringLiteral(DORVANE_DATADIR), QString::number(size), AppId);
    QImageReader reader(staged(name));
    // format() looks at the file's content, so a missing file or non-PNG data fails here before
    // any pixel is read.
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage icon = reader.read();
    QCOMPARE(icon.size(), QSize(size, size));
    // A rounded tile: clear corners, a solid middle.
    QVERIFY(qAlpha(icon.pixel(0, 0)) < 64);
    QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
}

// Each row holds a validator, its options, the installed file it gets as last argument, and
// whether standard output must be empty as well.
void InstalledTree::validators_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("installedFile");
    QTest::addColumn<bool>("quiet"); // says nothing at all, not only nothing on standard error

    const QString data = QStringLiteral(DORVANE_DATADIR);
    QTest::newRow("desktop entry") << u"desktop-file-validate"_s << QStringList()
                                   << data + u"/applications/"_s + AppId + u".desktop"_s << true;
    QTest::newRow("metainfo") << u"appstreamcli"_s
                              << QStringList{u"validate"_s, u"--no-net"_s, u"--strict"_s}
                              << data + u"/metainfo/"_s + AppId + u".metainfo.xml"_s << false;
    // The formatted page is man's output, so these rows are not quiet, but a warning on standard
    // error still fails them.
    for (const QString &page : {u"dorvane"_s, u"catalogue-server"_s}) {
        QTest::addRow("%s man page", qPrintable(page))
            << u"man"_s << QStringList{u"--warnings"_s, u"--local-file"_s}
            << QStringLiteral(DORVANE_MANDIR) + u"/man1/"_s + page + u".1.gz"_s << false;
    }
}

void InstalledTree::validators()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, installedFile);
    QFETCH(bool, quiet);

    QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), qPrintable(program));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // man formats for a terminal of known width and sends nothing to a pager.
    environment.insert(u"MANWIDTH"_s, u"80"_s);
    environment.insert(u"MANPAGER"_s, u"cat"_s);
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    const CommandResult result =
        runCommand(program, arguments << staged(installedFile), environment);
    QVERIFY2(result.finished && result.exitCode == 0, describe(result));
    // appstreamcli always reports; its exit says whether anything at --strict level was found.
    if (program != u"appstreamcli"_s)
        QVERIFY2(result.errors.trimmed().isEmpty(), describe(result));
    if (quiet)
        QVERIFY2(result.output.trimmed().isEmpty(), describe(result));
}

// Each row is one whole line the installed unit must contain verbatim; the file is not parsed, so
// spacing and option order matter.
void InstalledTree::serviceUnit_data()
{
    QTest::addColumn<QString>("line");

    // The catalogue's location comes from the environment, never from the command line.
    QTest::newRow("runs the installed server")
        << u"ExecStart=%1/catalogue-server --bind ${CATALOGUE_SERVER_BIND} --port "
           "${CATALOGUE_SERVER_PORT} $CATALOGUE_SERVER_OPTIONS"_s.arg(
               QStringLiteral(DORVANE_BINDIR));
    // The leading '-' lets systemd start without the settings file, so the Environment= row below
    // carries the defaults for that case.
    QTest::newRow("reads the installed settings")
        << u"EnvironmentFile=-%1/default/dorvane-catalogue-server"_s.arg(
               QStringLiteral(DORVANE_SYSCONFDIR));
    // %S is left for systemd to fill in with its state root; the settings file, checked in
    // serviceUnit, spells that root out as /var/lib.
    QTest::newRow("keeps to this machine without settings")
        << u"Environment=CATALOGUE_SERVER_BIND=127.0.0.1 CATALOGUE_SERVER_PORT=8088 "
           "CATALOGUE_SERVER_DB=%S/dorvane-catalogue-server/catalogue.sqlite "
           "CATALOGUE_SERVER_OPTIONS="_s;
    QTest::newRow("own user") << u"DynamicUser=yes"_s;
    QTest::newRow("state folder") << u"StateDirectory=dorvane-catalogue-server"_s;
    QTest::newRow("read-only system") << u"ProtectSystem=strict"_s;
    QTest::newRow("no capabilities") << u"CapabilityBoundingSet="_s;
    QTest::newRow("system calls") << u"SystemCallFilter=@system-service"_s;
}

// Runs once per row, and every run also checks the settings file, so a wrong settings file fails
// all rows.
void InstalledTree::serviceUnit()
{
    QFETCH(QString, line);
    QFile unit(staged(QStringLiteral(DORVANE_UNIT_DIR) + u"/dorvane-catalogue-server.service"_s));
    QVERIFY(unit.open(QIODevice::ReadOnly | QIODevice::Text));
    // Splitting on '\n' with contains() demands an exact whole line: a trailing space or a
    // reordered option fails.
    const QStringList lines = QString::fromUtf8(unit.readAll()).split(u'\n');
    QVERIFY2(lines.contains(line), qPrintable(line));

    // The settings file states the same defaults as the unit.
    QFile settings(
        staged(QStringLiteral(DORVANE_SYSCONFDIR) + u"/default/dorvane-catalogue-server"_s));
    QVERIFY(settings.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(settings.readAll());
    // The unit's Environment= defaults, value for value, with %S written out.
    for (const QString &setting :
         {u"CATALOGUE_SERVER_BIND=127.0.0.1"_s, u"CATALOGUE_SERVER_PORT=8088"_s,
          u"CATALOGUE_SERVER_DB=/var/lib/dorvane-catalogue-server/catalogue.sqlite"_s,
          u"CATALOGUE_SERVER_OPTIONS="_s})
        QVERIFY2(text.split(u'\n').contains(setting), qPrintable(setting));
}

void InstalledTree::serviceFollowsThePrefix_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::newRow("/opt") << u"/opt/dorvane"_s;
    QTest::newRow("/usr/local") << u"/usr/local"_s;
}

// Installed under another prefix than the configured one, the server's files all stay inside it
// and the unit names them there.
void InstalledTree::serviceFollowsThePrefix()
{
    QFETCH(QString, prefix);
    // Its own staging tree, so m_stage keeps the configured layout and this test sees only the
    // server component.
    QTemporaryDir stage;
    QVERIFY(stage.isValid());
    const CommandResult install =
        installInto(stage.path(), {u"--component"_s, u"server"_s, u"--prefix"_s, prefix});
    QVERIFY2(install.finished && install.exitCode == 0, describe(install));

    // For stage /tmp/s and prefix /opt/dorvane, root is /tmp/s/opt/dorvane/; the trailing '/'
    // keeps a sibling such as /tmp/s/opt/dorvane2 from passing.
    const QString root = stage.path() + prefix + u'/';
    // Hidden files are walked too. Every file anywhere in the stage must lie under root, so even
    // etc and the unit folder must move with the prefix.
    QDirIterator files(stage.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        QVERIFY2(file.startsWith(root), qPrintable(file));
    }
    QFile unit(root + u"lib/systemd/system/dorvane-catalogue-server.service"_s);
    QVERIFY(unit.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(unit.readAll());
    QVERIFY(text.split(u'\n').contains(u"EnvironmentFile=-"_s + prefix +
                                       u"/etc/default/dorvane-catalogue-server"_s));
    // The leading newline makes ExecStart= start a line, though not the file's first, and the
    // trailing space requires arguments after the path.
    QVERIFY(text.contains(u"\nExecStart="_s + prefix + u"/bin/catalogue-server "_s));
    const QFileInfo settings(root + u"etc/default/dorvane-catalogue-server"_s);
    QVERIFY(settings.isFile());
    QVERIFY(!settings.permission(QFile::ReadGroup) && !settings.permission(QFile::ReadOther));
}

void InstalledTree::serverRunsFromTheTree()
{
    // Run away from the source and build trees: nothing of them may be needed.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QProcess server;
    server.setWorkingDirectory(elsewhere.path());
    server.start(staged(QStringLiteral(DORVANE_BINDIR) + u"/catalogue-server"_s), {u"--help"_s});
    QVERIFY(server.waitForFinished(30000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    const QString help = QString::fromUtf8(server.readAllStandardOutput());
    QVERIFY(help.startsWith(u"Usage: catalogue-server"_s));

    // The installed man page is the server's own, whole.
    QFile source(QStringLiteral(DORVANE_SOURCE_DIR "/server/catalogue-server.1"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(readGzip(staged(QStringLiteral(DORVANE_MANDIR) + u"/man1/catalogue-server.1.gz"_s)),
             source.readAll());
}

void InstalledTree::clientFindsSkinAndListsPage()
{
    // The client asks the address it was built for. A network namespace of its own gives the
    // test that port without meeting whatever else listens on this machine.
    const QUrl baseUrl(QStringLiteral(DORVANE_BASE_URL));
    // Only a loopback address can be answered by a server this test starts; any other host skips.
    if (baseUrl.host() != u"127.0.0.1"_s)
        QSKIP("The client is built for another server than this machine's");
    // A trial run of true in new user and network namespaces; where the system refuses them, the
    // test skips rather than fails.
    const CommandResult ownNetwork = runCommand(u"unshare"_s, {u"-rn"_s, u"true"_s});
    if (!ownNetwork.finished || ownNetwork.exitCode != 0)
        QSKIP("No network namespace can be made here (unshare -rn)");

    const QString clientDir = QStringLiteral(DORVANE_LIBEXECDIR) + u"/dorvane"_s;
    // Passed to the server as --page-size; the client must then log page 1 with exactly this many
    // rows, out of 540 demo records.
    const int pageSize = 7;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"QT_LOGGING_RULES"_s, u"dorvane.app.main.debug=true"_s);
    // In the namespace the test is root, and Chromium will not start its sandbox as root.
    environment.insert(u"QTWEBENGINE_DISABLE_SANDBOX"_s, u"1"_s);

    QProcess run;
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(m_stage.path());
    run.setProcessChannelMode(QProcess::MergedChannels);
    // A PID namespace too: killing unshare ends the client and the server together.
    run.start(u"unshare"_s,
              {u"-rn"_s, u"--pid"_s, u"--fork"_s, u"--kill-child"_s, u"--mount-proc"_s, u"sh"_s,
               u"-c"_s,
               u"ip link set lo up && \"$1\" --bind 127.0.0.1 --port \"$2\" --page-size \"$3\" "
               "--db \"$4\" --demo-records 540 & exec \"$5\""_s,
               u"sh"_s, staged(QStringLiteral(DORVANE_BINDIR) + u"/catalogue-server"_s),
               QString::number(baseUrl.port(80)), QString::number(pageSize),
               m_stage.filePath(u"catalogue.sqlite"_s),
               staged(QStringLiteral(DORVANE_BINDIR) + u"/dorvane"_s)});
    // The first "sh" becomes $0, so $1 to $5 are server, port, page size, database and client. The
    // script brings up the namespace's loopback, starts the server in the background and execs the
    // client in the shell's place. baseUrl.port(80) gives 80 when the address names no port.
    QVERIFY(run.waitForStarted());

    // It quotes the installed skin's canonical path, so a skin found anywhere but the staged
    // client folder does not match.
    const QByteArray skinLine =
        "dorvane.app.main: skin attached from \"" +
        QFile::encodeName(QFileInfo(staged(clientDir + u"/Skin/Skin.she"_s)).canonicalFilePath()) +
        '"';
    const QByteArray listedLine =
        "dorvane.app.main: listed page 1 with " + QByteArray::number(pageSize) + " rows";
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    // Stops once both lines have appeared, when unshare exits, or after 90 s; each pass waits at
    // most 1 s for output.
    while (!(output.contains(skinLine) && output.contains(listedLine)) &&
           run.state() == QProcess::Running && waited.elapsed() < 90000) {
        run.waitForReadyRead(1000);
        output += run.readAll();
    }
    run.kill();
    run.waitForFinished();
    output += run.readAll();
    QVERIFY2(output.contains("listening on http://127.0.0.1:"), output.constData());
    QVERIFY2(output.contains(skinLine), output.constData());
    QVERIFY2(output.contains(listedLine), output.constData());
}

void InstalledTree::clientWindowIsTheMenuEntry()
{
    for (const QString &tool : {u"Xvfb"_s, u"xwininfo"_s, u"xprop"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + u" is not installed"_s));
    }
    const QString data = QStringLiteral(DORVANE_DATADIR);
    QFile entry(staged(data + u"/applications/"_s + AppId + u".desktop"_s));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QString wmClass;
    // The last StartupWMClass line wins; section(u'=', 1) keeps the text between the first and any
    // second '='.
    for (const QString &line : QString::fromUtf8(entry.readAll()).split(u'\n')) {
        if (line.startsWith(u"StartupWMClass="_s))
            wmClass = line.section(u'=', 1);
    }
    QVERIFY(!wmClass.isEmpty());

    // A screen of its own; Xvfb names the free display it took.
    QProcess screen;
    // -displayfd 1 makes Xvfb choose a free display and write its number, ended by a newline, to
    // standard output.
    screen.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x800x24"_s,
                             u"-nolisten"_s, u"tcp"_s});
    QByteArray displayNumber;
    while (!displayNumber.endsWith('\n') && screen.waitForReadyRead(10000))
        displayNumber += screen.readAllStandardOutput();
    QVERIFY2(!displayNumber.trimmed().isEmpty(), screen.readAllStandardError().constData());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, u':' + QString::fromLatin1(displayNumber.trimmed()));

    // Nothing answers on port 1: the window opens with an empty list at once.
    QTemporaryDir config;
    QProcessEnvironment clientEnvironment = environment;
    clientEnvironment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    clientEnvironment.insert(u"XDG_CONFIG_HOME"_s, config.path());
    clientEnvironment.insert(u"QTWEBENGINE_DISABLE_SANDBOX"_s, u"1"_s);
    clientEnvironment.insert(u"QTWEBENGINE_CHROMIUM_FLAGS"_s, u"--disable-gpu"_s);
    QProcess client;
    client.setProcessEnvironment(clientEnvironment);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(staged(QStringLiteral(DORVANE_BINDIR) + u"/dorvane"_s),
                 {u"--server"_s, u"http://127.0.0.1:1/"_s});
    QVERIFY(client.waitForStarted());
    // Runs on every way out, including the early return of a failed check, so neither the client
    // nor Xvfb outlives the test.
    const auto stop = qScopeGuard([&] {
        client.kill();
        client.waitForFinished();
        screen.kill();
        screen.waitForFinished();
    });

    // The client's shown top-level window, as the window manager would see it.
    const auto x11 = [&environment](const QString &tool, const QStringList &arguments) {
        const CommandResult result = runCommand(tool, arguments, environment);
        return result.finished && result.exitCode == 0 ? QString::fromUtf8(result.output)
                                                       : QString();
    };
    // Captures id, instance, class, width and height from an xwininfo -tree line: 0x400007 "t":
    // ("a" "B")  640x480+0+0 gives 0x400007, a, B, 640 and 480.
    static const QRegularExpression windowLine(
        uR"re(^\s*(0x[0-9a-f]+) .*\("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+))re"_s,
        QRegularExpression::MultilineOption);
    QString window;
    QString windowClass;
    QElapsedTimer waited;
    waited.start();
    while (window.isEmpty() && client.state() == QProcess::Running && waited.elapsed() < 90000) {
        QTest::qWait(500);
        const QString tree = x11(u"xwininfo"_s, {u"-root"_s, u"-tree"_s});
        for (const QRegularExpressionMatch &match : windowLine.globalMatch(tree)) {
            // Windows narrower than 400 px or not viewable are passed over; of the rest, the last
            // in the tree wins, each match overwriting the one before.
            if (match.captured(4).toInt() < 400 ||
                !x11(u"xwininfo"_s, {u"-id"_s, match.captured(1)}).contains(u"IsViewable"_s))
                continue;
            window = match.captured(1);
            windowClass = match.captured(3);
        }
    }
    QVERIFY2(!window.isEmpty(), "the client showed no window");
    // The class part of the window's class must equal StartupWMClass, which is what ties an open
    // window to its menu entry.
    QCOMPARE(windowClass, wmClass);

    // The window's icons are the installed menu icons, pixel for pixel, at each size both have.
    // -len: xprop shows only the first 250,000 bytes unless told more.
    const QString iconText =
        x11(u"xprop"_s, {u"-id"_s, window, u"-notype"_s, u"-len"_s, u"4000000"_s, u"-f"_s,
                         u"_NET_WM_ICON"_s, u"32c"_s, u"=$0+\n"_s, u"_NET_WM_ICON"_s});
    // The text after '=' lists one block per icon: width, height, then width times height ARGB
    // pixels.
    QList<quint32> words;
    for (const QString &number : iconText.section(u'=', 1).split(u',', Qt::SkipEmptyParts))
        words.append(number.trimmed().toUInt());
    int compared = 0;
    // A 16 by 16 block takes 2 + 256 words, so the next block starts 258 words on.
    for (qsizetype at = 0; at + 2 <= words.size();) {
        const int width = int(words[at]);
        const int height = int(words[at + 1]);
        // A zero size or a block running past the end fails here instead of reading outside words.
        QVERIFY(width > 0 && height > 0 && at + 2 + qsizetype(width) * height <= words.size());
        const QString png = u"%1/icons/hicolor/%2x%3/apps/%4.png"_s.arg(
            data, QString::number(width), QString::number(height), AppId);
        if (QFileInfo::exists(staged(png))) {
            // Qt keeps icons premultiplied, which may round a channel by one on the way.
            const QImage menu =
                QImage(staged(png)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // qPremultiply puts the shown pixel in the premultiplied form of the converted
                    // menu image; each channel may then differ by one.
                    const QRgb shown = qPremultiply(words[at + 2 + y * width + x]);
                    const QRgb drawn = menu.pixel(x, y);
                    const bool close = qAbs(qAlpha(shown) - qAlpha(drawn)) <= 1 &&
                                       qAbs(qRed(shown) - qRed(drawn)) <= 1 &&
                                       qAbs(qGreen(shown) - qGreen(drawn)) <= 1 &&
                                       qAbs(qBlue(shown) - qBlue(drawn)) <= 1;
                    if (!close)
                        QFAIL(qPrintable(u"%1 px icon at %2,%3: %4 shown, %5 drawn"_s.arg(
                            QString::number(width), QString::number(x), QString::number(y),
                            QString::number(shown, 16), QString::number(drawn, 16))));
                }
            }
            ++compared;
        }
        at += 2 + qsizetype(width) * height;
    }
    QVERIFY2(compared > 0, qPrintable(iconText.left(200)));
}

void InstalledTree::clientFindsItsTranslation()
{
    QTranslator english;
    // The installed catalogue is loaded directly first, to show it holds a translation before the
    // client is asked to find it.
    QVERIFY(english.load(
        staged(QStringLiteral(DORVANE_LIBEXECDIR) + u"/dorvane/translations/dorvane_en.qm"_s)));
    const char *source = "显示本帮助并退出。";
    const QString translated = english.translate("CommandLine", source);
    // translate() gives an empty string when it has no entry, so the entry must exist and differ
    // from its source.
    QVERIFY(!translated.isEmpty() && translated != QString::fromUtf8(source));

    // Through the link in bin, away from the build tree, with no display.
    QTemporaryDir elsewhere;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed so that LC_ALL and LC_MESSAGES cannot override the LANGUAGE and LANG set below, and
    // so the client has no display to reach.
    for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"LC_ALL"_s, u"LC_MESSAGES"_s})
        environment.remove(name);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"LANGUAGE"_s, u"en"_s);
    environment.insert(u"LANG"_s, u"en_US.UTF-8"_s);
    QProcess client;
    client.setProcessEnvironment(environment);
    client.setWorkingDirectory(elsewhere.path());
    // Started through the link in bin, so the client has to find the translations beside its real
    // file, not beside the link.
    client.start(staged(QStringLiteral(DORVANE_BINDIR) + u"/dorvane"_s), {u"--help"_s});
    QVERIFY(client.waitForFinished(30000));
    QCOMPARE(client.exitCode(), 0);
    const QString help = QString::fromUtf8(client.readAllStandardOutput());
    QVERIFY2(help.contains(translated), qPrintable(help));
}

QTEST_GUILESS_MAIN(InstalledTree)
#include "tst_installed_tree.moc"
