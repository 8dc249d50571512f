// Seconds per file of the batch mode beside `exiftran -ai` and `jhead -autorot`, each on its own
// copy of the same folder with Orientation 6 written into every file:
//   bench_batch <folder of JPEGs> [count] [work folder]
// The originals are never touched. Our writes are flushed to disk; the other tools' are not.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Runs the program to its end; -1 when it did not start or end normally.
qint64 TimedRun(const QString &in_program, const QStringList &in_arguments, int *out_status)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(in_program, in_arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    *out_status = process.exitCode();
    return clock.elapsed();
}

QStringList FilesIn(const QString &in_folder)
{
    QStringList paths;
    const QDir folder(in_folder);
    for (const QString &name : folder.entryList(
             { QStringLiteral("*.jpg"), QStringLiteral("*.JPG") }, QDir::Files, QDir::Name))
        paths << folder.filePath(name);
    return paths;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_batch <folder of JPEGs> [count] [work folder]\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
    const QString workRoot = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QDir::tempPath();
    const QStringList originals = FilesIn(source).mid(0, count);
    if (originals.isEmpty()) {
        std::fprintf(stderr, "no JPEG files in %s\n", argv[1]);
        return 2;
    }

    QTemporaryDir work(workRoot + QStringLiteral("/bench_batch-XXXXXX"));
    const QStringList tools
        = { QStringLiteral("pivora"), QStringLiteral("exiftran"), QStringLiteral("jhead") };
    for (const QString &tool : tools) {
        if (!QDir(work.path()).mkdir(tool))
            return 2;
        for (const QString &file : originals) {
            if (!QFile::copy(
                    file, work.filePath(tool + QLatin1Char('/') + QFileInfo(file).fileName())))
                return 2;
        }
        int status = 0;
        if (TimedRun(QStringLiteral("exiftool"),
                { QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-Orientation=6"),
                    QStringLiteral("-overwrite_original"), work.filePath(tool) },
                &status)
                < 0
            || status != 0) {
            std::fprintf(stderr, "exiftool could not write the Orientation tags\n");
            return 2;
        }
    }

    std::printf("%d files of %s, work folder %s\n", int(originals.size()), argv[1],
        qPrintable(work.path()));
    const qint64 files = originals.size();
    struct Contender
    {
        QString name;
        QString program;
        QStringList arguments;
    };
    const QList<Contender> contenders = {
        { QStringLiteral("pivora --auto-rotate"), QStringLiteral(PIVORA_EXE),
            { QStringLiteral("--auto-rotate"), work.filePath(QStringLiteral("pivora")) } },
        { QStringLiteral("exiftran -ai"), QStringLiteral("exiftran"),
            QStringList { QStringLiteral("-ai") }
                + FilesIn(work.filePath(QStringLiteral("exiftran"))) },
        { QStringLiteral("jhead -autorot"), QStringLiteral("jhead"),
            QStringList { QStringLiteral("-autorot") }
                + FilesIn(work.filePath(QStringLiteral("jhead"))) },
    };
    for (const Contender &contender : contenders) {
        int status = 0;
        const qint64 ms = TimedRun(contender.program, contender.arguments, &status);
        if (ms < 0) {
            std::printf("%-22s did not run\n", qPrintable(contender.name));
            continue;
        }
        std::printf("%-22s %8.3f s/file  (%lld ms in all, exit status %d)\n",
            qPrintable(contender.name), double(ms) / 1000.0 / double(files),
            static_cast<long long>(ms), status);
        std::fflush(stdout);
    }
    return 0;
}
