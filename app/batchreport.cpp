// The batch mode's report: text lines or JSON Lines.
#include "batchreport.h"

#include "batch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <signal.h>

namespace {

// A null QString becomes JSON null, while an empty but non-null one stays the string "". This lets
// "reason" and "dest" tell an unset value apart from a blank one.
QJsonValue TextOrNull(const QString &in_text)
{
    return in_text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(in_text);
}

// Gives each action the word carried by the JSON "action" field. The summary's count keys repeat
// these same words.
QString ActionName(BatchAction in_action)
{
    switch (in_action) {
    case BatchAction::Turned:
        return QStringLiteral("turned");
    case BatchAction::Reencoded:
        return QStringLiteral("re-encoded");
    case BatchAction::Upright:
        return QStringLiteral("upright");
    case BatchAction::NoOrientation:
        return QStringLiteral("no-orientation");
    case BatchAction::Skipped:
        return QStringLiteral("skipped");
    case BatchAction::Failed:
        return QStringLiteral("failed");
    }
    // Reached only for a value outside the enumerators, and yields a null QString.
    return {};
}

QJsonValue KindName(BatchTurnKind in_kind)
{
    switch (in_kind) {
    case BatchTurnKind::None:
        // None has no kind word, so it falls through to the JSON null below, as does any value
        // outside the enumerators.
        break;
    case BatchTurnKind::Lossless:
        return QStringLiteral("lossless");
    case BatchTurnKind::LumaKept:
        return QStringLiteral("luma-kept");
    case BatchTurnKind::Reencoded:
        return QStringLiteral("re-encoded");
    }
    return QJsonValue(QJsonValue::Null);
}

// Maps 0, meaning no signal, to null and names SIGINT and SIGTERM. Any other number is spelled as
// "SIG" plus its digits, so 9 gives "SIG9".
QJsonValue SignalName(int in_signal)
{
    switch (in_signal) {
    case 0:
        return QJsonValue(QJsonValue::Null);
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    }
    return QStringLiteral("SIG%1").arg(in_signal);
}

// Compact output holds no newlines, so each object fills exactly one JSON Lines line once Write
// adds the '\n'.
QByteArray Compact(const QJsonObject &in_object)
{
    return QJsonDocument(in_object).toJson(QJsonDocument::Compact);
}

} // namespace

BatchRecord::BatchRecord(BatchAction in_action, int in_angle, BatchTurnKind in_kind)
    : action(in_action)
    , angle(in_angle)
    , kind(in_kind)
{ }

// Each With method returns a changed copy and leaves this record untouched, so calls can be
// chained on a temporary.
BatchRecord BatchRecord::WithReason(const QString &in_reason) const
{
    BatchRecord record = *this;
    record.reason = in_reason;
    return record;
}

BatchRecord BatchRecord::WithNote(const QString &in_note) const
{
    BatchRecord record = *this;
    // Notes accumulate: two WithNote calls give a two-entry "notes" array.
    record.notes.append(in_note);
    return record;
}

BatchRecord BatchRecord::WithDest(const QString &in_dest) const
{
    BatchRecord record = *this;
    // An empty destination keeps whatever dest the record already had, so a never-set dest still
    // comes out as JSON null.
    if (!in_dest.isEmpty())
        record.dest = in_dest;
    return record;
}

QByteArray BatchRecordJson(const QByteArray &in_path, const BatchRecord &in_record, bool in_dryRun)
{
    // The path arrives as raw bytes. The stateless decoder converts this one buffer on its own,
    // and invalid UTF-8 is replaced rather than ending the decode.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = decoder.decode(in_path);
    QJsonObject object {
        { QStringLiteral("path"), path },
        { QStringLiteral("action"), ActionName(in_record.action) },
        { QStringLiteral("angle"), in_record.angle },
        { QStringLiteral("kind"), KindName(in_record.kind) },
        { QStringLiteral("reason"), TextOrNull(in_record.reason) },
        { QStringLiteral("notes"), QJsonArray::fromStringList(in_record.notes) },
        { QStringLiteral("dest"), TextOrNull(in_record.dest) },
        { QStringLiteral("dry_run"), in_dryRun },
    };
    // When the bytes were not valid UTF-8, "path" holds replacement characters, so the exact
    // original bytes are also given as Base64.
    if (decoder.hasError())
        object.insert(QStringLiteral("path_bytes"), QString::fromLatin1(in_path.toBase64()));
    return Compact(object);
}

// The count keys repeat the action words, so noInformation is reported under "no-orientation".
QByteArray BatchSummaryJson(const BatchCounts &in_counts, int in_exit, int in_signal)
{
    const QJsonObject counts {
        { QStringLiteral("files"), in_counts.files },
        { QStringLiteral("turned"), in_counts.turned },
        { QStringLiteral("re-encoded"), in_counts.reencoded },
        { QStringLiteral("upright"), in_counts.upright },
        { QStringLiteral("no-orientation"), in_counts.noInformation },
        { QStringLiteral("skipped"), in_counts.skipped },
        { QStringLiteral("failed"), in_counts.failed },
    };
    return Compact({
        { QStringLiteral("summary"), counts },
        { QStringLiteral("exit"), in_exit },
        { QStringLiteral("interrupted"), SignalName(in_signal) },
    });
}

BatchReport::BatchReport(FILE *in_out, bool in_json, bool in_dryRun)
    : m_out(in_out)
    , m_json(in_json)
    , m_dryRun(in_dryRun)
{ }

void BatchReport::File(
    const QByteArray &in_path, const QString &in_text, const BatchRecord &in_record)
{
    // The text form uses only in_text and the JSON form only in_record, so callers supply both.
    if (m_json)
        Write(BatchRecordJson(in_path, in_record, m_dryRun));
    else
        Write(ShellQuotedName(in_path) + ": " + in_text.toUtf8());
}

void BatchReport::Summary(const BatchCounts &in_counts, int in_exit, int in_signal)
{
    if (m_json) {
        Write(BatchSummaryJson(in_counts, in_exit, in_signal));
    } else if (m_dryRun) {
        Write(QStringLiteral("%1 files: %2 to turn, %3 already upright, %4 without orientation "
                             "information, %5 skipped, %6 failed")
                  .arg(in_counts.files)
                  .arg(in_counts.turned)
                  .arg(in_counts.upright)
                  .arg(in_counts.noInformation)
                  .arg(in_counts.skipped)
                  .arg(in_counts.failed)
                  .toUtf8());
    } else {
        Write(QStringLiteral("%1 files: %2 turned, %3 re-encoded, %4 already upright, %5 without "
                             "orientation information, %6 skipped, %7 failed")
                  .arg(in_counts.files)
                  .arg(in_counts.turned)
                  .arg(in_counts.reencoded)
                  .arg(in_counts.upright)
                  .arg(in_counts.noInformation)
                  .arg(in_counts.skipped)
                  .arg(in_counts.failed)
                  .toUtf8());
    }
}

void BatchReport::Write(const QByteArray &in_line)
{
    // Each line is followed by a newline and a flush, so a reader on a pipe sees every record as
    // soon as its file is handled.
    std::fwrite(in_line.constData(), 1, size_t(in_line.size()), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}
