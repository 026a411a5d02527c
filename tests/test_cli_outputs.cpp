// diff's outputs through the real executable: with --overwrite, neither --extract-changed nor
// --patch writes over an archive being compared, by whatever name it is reached.

#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <unistd.h>

using fixtures::readFile;
using fixtures::writeFile;

namespace {

// The code stays -1 when the program fails to start, crashes or runs out of time, so such a run
// matches neither exit code the tests expect, 2 or 1.
struct Run {
    int code = -1;
    QString err;
};

// Makes the name the output goes to, in the folder where a.CDF and b.CDF are.
using MakeName = std::function<QString(const QString& folder)>;

MakeName named(const QString& name) {
    return [name](const QString&) { return name; };
}
// The target is a bare name, which the system resolves from the link's own folder, so it reaches
// the archive there whatever the test's working directory is.
MakeName symbolicLinkTo(const QString& archive) {
    return [archive](const QString& folder) {
        QFile::link(archive, folder + "/link");
        return QStringLiteral("link");
    };
}
// Both paths are given in full because link() resolves relative ones against the test's working
// directory. The archive must already exist, so fresh() has to come first.
MakeName hardLinkTo(const QString& archive) {
    return [archive](const QString& folder) {
        ::link(QFile::encodeName(folder + "/" + archive).constData(),
               QFile::encodeName(folder + "/hard").constData());
        return QStringLiteral("hard");
    };
}

} // namespace
// QTest keeps column values in QVariant, which needs the type declared before addColumn and QFETCH
// can use it.
Q_DECLARE_METATYPE(MakeName)

class TestCliOutputs : public QObject {
    Q_OBJECT

    fixtures::Scratch m_dir;
    QByteArray m_old, m_new;

    // The child works inside the scratch folder, so arguments and the names in its messages can
    // stay relative. The wait is at most 60 seconds.
    Run run(const QStringList& args) const {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral(QUELLBRAND_CLI), args);
        Run result;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.code = process.exitCode();
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // a.CDF and b.CDF, whose entries named like either archive differ between them.
    void fresh() {
        // Links and outputs of the previous row go too; the folder itself is removed with them,
        // hence the mkpath.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        // The entries bear the archives' own names, so extracting them beside the archives aims
        // straight at both. "old a" has 5 bytes and "new a!" 6, while "same" is equal on both
        // sides.
        m_old = fixtures::packed({{"a.CDF", "old a"}, {"b.CDF", "old b"}, {"same", "1"}});
        m_new = fixtures::packed({{"a.CDF", "new a!"}, {"b.CDF", "new b!"}, {"same", "1"}});
        writeFile(m_dir.path("a.CDF"), m_old);
        writeFile(m_dir.path("b.CDF"), m_new);
    }

private slots:
    void patchNeverOverwritesAnArchive_data() {
        QTest::addColumn<MakeName>("makeName");
        QTest::addColumn<QString>("archive"); // the one it is
        QTest::newRow("the old one") << named("a.CDF") << "a.CDF";
        QTest::newRow("the new one") << named("b.CDF") << "b.CDF";
        QTest::newRow("through ./") << named("./a.CDF") << "a.CDF";
        QTest::newRow("a symbolic link") << symbolicLinkTo("a.CDF") << "a.CDF";
        QTest::newRow("a hard link") << hardLinkTo("b.CDF") << "b.CDF";
    }
    void patchNeverOverwritesAnArchive() {
        QFETCH(MakeName, makeName);
        QFETCH(QString, archive);
        fresh();
        // This comes after fresh(), which would delete a link made earlier and which creates the
        // file that a hard link needs.
        const QString patch = makeName(m_dir.path());
        const Run result = run({"diff", "a.CDF", "b.CDF", "--patch", patch, "--overwrite"});
        QCOMPARE(result.code, 2);
        // The message gives the output as it was typed, then the archive it reaches: for the
        // symbolic link, "link: The same file as a.CDF".
        QCOMPARE(result.err, "quellbrand-cli: " + patch + ": The same file as " + archive +
                                 ", an archive being compared; not replaced.\n");
        QCOMPARE(readFile(m_dir.path("a.CDF")), m_old);
        QCOMPARE(readFile(m_dir.path("b.CDF")), m_new);
        // A refused patch leaves no companion ".files" behind either.
        QVERIFY(!QFile::exists(m_dir.path(patch + ".files")));
    }

    // The changed entries a.CDF and b.CDF extracted into the archives' own folder: neither
    // archive is written, whatever else is.
    void extractChangedNeverOverwritesAnArchive_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("the archives' folder") << ".";
        QTest::newRow("through ./ and a trailing slash") << "./";
    }
    void extractChangedNeverOverwritesAnArchive() {
        QFETCH(QString, folder);
        fresh();
        const Run result =
            run({"diff", "a.CDF", "b.CDF", "--extract-changed", folder, "--overwrite", "-q"});
        QCOMPARE(readFile(m_dir.path("a.CDF")), m_old);
        QCOMPARE(readFile(m_dir.path("b.CDF")), m_new);
        // Refusing both entries still ends with 1, unlike the 2 of a refused patch.
        QCOMPARE(result.code, 1);
        // Both rows come to "./", so the message names "./a.CDF" with no doubled slash.
        const QString prefix = folder.endsWith('/') ? folder : folder + "/";
        for (const QString name : {"a.CDF", "b.CDF"})
            QVERIFY2(result.err.contains("quellbrand-cli: " + prefix + name +
                                         ": The same file as " + name +
                                         ", an archive being compared; not replaced.\n"),
                     qPrintable(result.err));
    }
};

QTEST_GUILESS_MAIN(TestCliOutputs)
#include "test_cli_outputs.moc"
