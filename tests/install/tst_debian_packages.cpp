// Builds the Debian packages from this build with cpack and checks them as Debian would.
#include "command_run.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Builds the packages once in initTestCase, then lints each .deb, reads control fields, and looks
// for text in file lists and maintainer scripts; every slot reads the files left in m_output.
class DebianPackages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lintian_data();
    void lintian();
    void fields_data();
    void fields();
    void contents_data();
    void contents();

private:
    // The package file of the named package, or an empty string.
    QString packageFile(const QString &package) const;

    // Holds the built .deb files for all slots, and is removed when the test object is destroyed.
    QTemporaryDir m_output;
};

QString DebianPackages::packageFile(const QString &package) const
{
    // The underscore after the name keeps dorvane_*.deb from matching
    // dorvane-catalogue-server_*.deb. Zero matches and several matches both give an empty string,
    // which the callers report as a failure.
    const QStringList found = QDir(m_output.path()).entryList({package + u"_*.deb"_s}, QDir::Files);
    return found.size() == 1 ? m_output.filePath(found.first()) : QString();
}

void DebianPackages::initTestCase()
{
    // Builds with any other install prefix skip every test in the class.
    if (QStringLiteral(DORVANE_INSTALL_PREFIX) != u"/usr"_s)
        QSKIP("Debian packages need a build configured with -DCMAKE_INSTALL_PREFIX=/usr");
    QVERIFY(m_output.isValid());
    // cpack gets five minutes. A failure here stops the whole class, because the later slots need
    // the package files.
    const CommandResult cpack = runCommand(u"cpack"_s,
                                           {u"-G"_s, u"DEB"_s, u"--config"_s,
                                            QStringLiteral(DORVANE_BUILD_DIR "/CPackConfig.cmake"),
                                            u"-B"_s, m_output.path()},
                                           QProcessEnvironment::systemEnvironment(), 300000);
    QVERIFY2(cpack.finished && cpack.exitCode == 0, describe(cpack));
}

void DebianPackages::lintian_data()
{
    QTest::addColumn<QString>("file");
    // First checks that each of the three expected packages was built, then adds one row per .deb
    // found, so any extra package is linted too.
    for (const QString &package :
         {u"dorvane"_s, u"dorvane-catalogue-server"_s, u"libdorvane-progressbar-dev"_s})
        QVERIFY2(!packageFile(package).isEmpty(), qPrintable(package));
    for (const QString &name : QDir(m_output.path()).entryList({u"*.deb"_s}, QDir::Files))
        QTest::newRow(qPrintable(name)) << m_output.filePath(name);
}

void DebianPackages::lintian()
{
    QFETCH(QString, file);
    // With --fail-on error, lintian exits non-zero on error tags; the line scan below also fails
    // on any line that starts with an error tag.
    const CommandResult result = runCommand(u"lintian"_s, {u"--fail-on"_s, u"error"_s, file},
                                            QProcessEnvironment::systemEnvironment(), 300000);
    QVERIFY2(result.finished && result.exitCode == 0, describe(result));
    for (const QByteArray &line : result.output.split('\n'))
        QVERIFY2(!line.startsWith("E: "), line.constData());
}

void DebianPackages::fields_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("present");

    // Read off the binaries by dpkg-shlibdeps, including the browser's helper process, which
    // the library's shlibs name.
    QTest::newRow("client needs the browser")
        << u"dorvane"_s << u"Depends"_s << u"libqt6webenginewidgets6"_s << true;
    QTest::newRow("client needs the browser's process")
        << u"dorvane"_s << u"Depends"_s << u"libqt6webenginecore6-bin"_s << true;
    // The trailing bar expects the font package to be followed by another alternative in the same
    // dependency.
    QTest::newRow("client needs a Chinese font")
        << u"dorvane"_s << u"Depends"_s << u"fonts-noto-cjk | "_s << true;
    QTest::newRow("client wants Qt's texts in its languages")
        << u"dorvane"_s << u"Recommends"_s << u"qt6-translations-l10n"_s << true;
    QTest::newRow("server needs its HTTP library")
        << u"dorvane-catalogue-server"_s << u"Depends"_s << u"libmicrohttpd12"_s << true;
    // present false means the text must not appear; as a substring, libqt6 covers every Qt 6
    // library name.
    QTest::newRow("server loads no Qt")
        << u"dorvane-catalogue-server"_s << u"Depends"_s << u"libqt6"_s << false;
    QTest::newRow("server section")
        << u"dorvane-catalogue-server"_s << u"Section"_s << u"net"_s << true;
    QTest::newRow("widget package builds against Qt")
        << u"libdorvane-progressbar-dev"_s << u"Depends"_s << u"qt6-base-dev"_s << true;
    QTest::newRow("widget package needs no browser")
        << u"libdorvane-progressbar-dev"_s << u"Depends"_s << u"webengine"_s << false;
}

void DebianPackages::fields()
{
    QFETCH(QString, package);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, present);

    const QString file = packageFile(package);
    QVERIFY2(!file.isEmpty(), qPrintable(package));
    const CommandResult result = runCommand(u"dpkg-deb"_s, {u"--field"_s, file, field});
    QVERIFY2(result.finished && result.exitCode == 0, describe(result));
    // Substring match on the printed field, so versions and order of dependencies do not matter.
    QVERIFY2(QString::fromUtf8(result.output).contains(text) == present, result.output.constData());
}

void DebianPackages::contents_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<bool>("control"); // in the maintainer files, not the file list
    QTest::addColumn<QString>("text");

    // dpkg-deb --contents shows a symlink as its path, an arrow and its target, which here is
    // relative.
    QTest::newRow("link to the client")
        << u"dorvane"_s << false << u"./usr/bin/dorvane -> ../libexec/dorvane/dorvane"_s;
    QTest::newRow("skin beside the client")
        << u"dorvane"_s << false << u"./usr/libexec/dorvane/Skin/Skin.she"_s;
    QTest::newRow("English beside the client")
        << u"dorvane"_s << false << u"./usr/libexec/dorvane/translations/dorvane_en.qm"_s;
    QTest::newRow("settings are a conffile")
        << u"dorvane-catalogue-server"_s << true << u"/etc/default/dorvane-catalogue-server"_s;
    QTest::newRow("service set up the Debian way")
        << u"dorvane-catalogue-server"_s << true
        << u"deb-systemd-helper update-state 'dorvane-catalogue-server.service'"_s;
    QTest::newRow("widget headers") << u"libdorvane-progressbar-dev"_s << false
                                    << u"./usr/include/dorvane/progressbar/progress_bar.h"_s;
    // Rows without a leading ./usr match any directory in front of the given tail, so the library
    // directory layout does not matter.
    QTest::newRow("widget CMake package")
        << u"libdorvane-progressbar-dev"_s << false
        << u"/cmake/DorvaneProgressBar/DorvaneProgressBarConfig.cmake"_s;
    QTest::newRow("widget in Qt Designer")
        << u"libdorvane-progressbar-dev"_s << false
        << u"/qt6/plugins/designer/libdorvane_progressbar_designer.so"_s;
    QTest::newRow("service stopped on removal")
        << u"dorvane-catalogue-server"_s << true
        << u"deb-systemd-invoke stop 'dorvane-catalogue-server.service'"_s;
}

void DebianPackages::contents()
{
    QFETCH(QString, package);
    QFETCH(bool, control);
    QFETCH(QString, text);

    const QString file = packageFile(package);
    QVERIFY2(!file.isEmpty(), qPrintable(package));
    // With member names after it, --info prints those control files: the conffiles list and the
    // maintainer scripts.
    const QStringList command = control ? QStringList{u"--info"_s,   file,       u"conffiles"_s,
                                                      u"postinst"_s, u"prerm"_s, u"postrm"_s}
                                        : QStringList{u"--contents"_s, file};
    const CommandResult result = runCommand(u"dpkg-deb"_s, command);
    QVERIFY2(result.finished && result.exitCode == 0, describe(result));
    QVERIFY2(QString::fromUtf8(result.output).contains(text), result.output.constData());
}

QTEST_GUILESS_MAIN(DebianPackages)
#include "tst_debian_packages.moc"
