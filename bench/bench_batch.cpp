// Seconds per turned file of the batch mode with one job and with one per processor, beside
// `exiftran -ai` and `jhead -autorot`, each on its own copy of the same folder with Orientation 6
// written into every file:
//   bench_batch <folder of JPEGs> [count] [work folder] [rounds]
// Every round starts from fresh copies; the best and the median round are reported. The
// originals are never touched. Our writes are flushed to disk; the other tools' are not.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// The processor time of the children waited for so far, user and system, in seconds.
double ChildrenSeconds()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval &in_time) {
        return double(in_time.tv_sec) + double(in_time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the program to its end; -1 when it did not start or end normally. out_stdout: what it
// printed, when given; its standard error is shown only with in_showErrors (exiftran tells of
// every file there). out_pCpu: the processor seconds it used.
qint64 TimedRun(const QString &in_program, const QStringList &in_arguments, int *out_status,
    QByteArray *out_stdout = nullptr, bool in_showErrors = true, double *out_pCpu = nullptr)
{
    QProcess process;
    if (in_showErrors)
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        process.setStandardErrorFile(QProcess::nullDevice());
    if (!out_stdout)
        process.setStandardOutputFile(QProcess::nullDevice());
    const double cpuBefore = ChildrenSeconds();
    QElapsedTimer clock;
    clock.start();
    process.start(in_program, in_arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    const qint64 elapsed = clock.elapsed();
    if (out_pCpu)
        *out_pCpu = ChildrenSeconds() - cpuBefore;
    *out_status = process.exitCode();
    if (out_stdout)
        *out_stdout = process.readAllStandardOutput();
    return elapsed;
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

// Replaces in_folder with a copy of the files of in_from.
bool FreshCopy(const QString &in_from, const QString &in_folder)
{
    QDir(in_folder).removeRecursively();
    if (!QDir().mkpath(in_folder))
        return false;
    for (const QString &file : FilesIn(in_from)) {
        if (!QFile::copy(file, in_folder + QLatin1Char('/') + QFileInfo(file).fileName()))
            return false;
    }
    return true;
}

// The files the batch report counts as turned or re-encoded; -1 without a summary line.
int TurnedInReport(const QByteArray &in_report)
{
    static const QRegularExpression summary(
        QStringLiteral("(\\d+) files: (\\d+) turned, (\\d+) re-encoded"));
    const QRegularExpressionMatch match = summary.match(QString::fromUtf8(in_report));
    return match.hasMatch() ? match.captured(2).toInt() + match.captured(3).toInt() : -1;
}

struct Contender
{
    QString name;
    QString program;
    QStringList options; // the folder's files (the other tools) or the folder (ours) follow
    bool ours = false;
    QList<double> secondsPerFile; // one per round
};

double Median(QList<double> in_values)
{
    std::sort(in_values.begin(), in_values.end());
    const qsizetype n = in_values.size();
    return n % 2 ? in_values[n / 2] : (in_values[n / 2 - 1] + in_values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(
            stderr, "usage: bench_batch <folder of JPEGs> [count] [work folder] [rounds]\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
    const QString workRoot = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QDir::tempPath();
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const QStringList originals = FilesIn(source).mid(0, count);
    if (originals.isEmpty()) {
        std::fprintf(stderr, "no JPEG files in %s\n", argv[1]);
        return 2;
    }

    // One tagged copy; every round's folders are copied from it.
    QTemporaryDir work(workRoot + QStringLiteral("/bench_batch-XXXXXX"));
    const QString tagged = work.filePath(QStringLiteral("tagged"));
    if (!QDir().mkpath(tagged))
        return 2;
    for (const QString &file : originals) {
        if (!QFile::copy(file, tagged + QLatin1Char('/') + QFileInfo(file).fileName()))
            return 2;
    }
    int status = 0;
    if (TimedRun(QStringLiteral("exiftool"),
            { QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-Orientation=6"),
                QStringLiteral("-overwrite_original"), tagged },
            &status)
            < 0
        || status != 0) {
        std::fprintf(stderr, "exiftool could not write the Orientation tags\n");
        return 2;
    }

    const int cores = QThread::idealThreadCount();
    QList<Contender> contenders = {
        { QStringLiteral("pivora --jobs 1"), QStringLiteral(PIVORA_EXE),
            { QStringLiteral("--auto-rotate"), QStringLiteral("--jobs"), QStringLiteral("1") },
            true, {} },
        { QStringLiteral("pivora --jobs %1").arg(cores), QStringLiteral(PIVORA_EXE),
            { QStringLiteral("--auto-rotate"), QStringLiteral("--jobs"), QString::number(cores) },
            true, {} },
        { QStringLiteral("exiftran -ai"), QStringLiteral("exiftran"), { QStringLiteral("-ai") },
            false, {} },
        { QStringLiteral("jhead -autorot"), QStringLiteral("jhead"), { QStringLiteral("-autorot") },
            false, {} },
    };
    std::printf("%d files of %s, %d processors, %d rounds, work folder %s\n", int(originals.size()),
        argv[1], cores, rounds, qPrintable(work.path()));
    const QString copy = work.filePath(QStringLiteral("run"));
    for (int round = 0; round < rounds; ++round) {
        for (Contender &contender : contenders) {
            if (!FreshCopy(tagged, copy))
                return 2;
            const QStringList arguments
                = contender.options + (contender.ours ? QStringList { copy } : FilesIn(copy));
            QByteArray report;
            double cpu = 0;
            const qint64 ms = TimedRun(contender.program, arguments, &status,
                contender.ours ? &report : nullptr, contender.ours, &cpu);
            // The other tools turn every file; ours says what it turned.
            const int turned = contender.ours ? TurnedInReport(report) : int(originals.size());
            if (ms < 0 || turned <= 0) {
                std::printf("%-22s did not run or turned nothing\n", qPrintable(contender.name));
                continue;
            }
            const double perFile = double(ms) / 1000.0 / double(turned);
            contender.secondsPerFile << perFile;
            // Processor seconds per wall second: how many processors the run kept busy. On a
            // machine shared with other work it shows what the run was given.
            std::printf("round %d  %-22s %8.3f s/turned file  (%lld ms, %d turned, exit status "
                        "%d, %.2f processors busy)\n",
                round + 1, qPrintable(contender.name), perFile, static_cast<long long>(ms), turned,
                status, ms > 0 ? cpu * 1000.0 / double(ms) : 0.0);
            std::fflush(stdout);
        }
    }
    QDir(copy).removeRecursively();

    std::printf("\n%-22s %10s %10s   (seconds per turned file)\n", "", "best", "median");
    for (const Contender &contender : contenders) {
        if (contender.secondsPerFile.isEmpty())
            continue;
        std::printf("%-22s %10.3f %10.3f\n", qPrintable(contender.name),
            *std::min_element(contender.secondsPerFile.begin(), contender.secondsPerFile.end()),
            Median(contender.secondsPerFile));
    }
    if (!contenders[0].secondsPerFile.isEmpty() && !contenders[1].secondsPerFile.isEmpty()) {
        std::printf("speed-up of %d jobs over 1: %.2fx (medians)\n", cores,
            Median(contenders[0].secondsPerFile) / Median(contenders[1].secondsPerFile));
    }
    return 0;
}
