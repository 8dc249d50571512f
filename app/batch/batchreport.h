// The batch mode's report: one record per file, printed as a text line or as a JSON object, and
// the counts at the end.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>

// What was done to one file; the JSON names are in batchreport.cpp.
enum class BatchAction { Turned, Reencoded, Upright, NoOrientation, Skipped, Failed };

// How a turn was written; None where nothing was written or it is not known yet (a dry run).
enum class BatchTurnKind { None, Lossless, LumaKept, Reencoded };

struct BatchRecord
{
    // in_angle: the turn asked for (90, 180, -90); 0 when none was decided.
    explicit BatchRecord(
        BatchAction in_action, int in_angle = 0, BatchTurnKind in_kind = BatchTurnKind::None);
    BatchRecord WithReason(const QString &in_reason) const;
    BatchRecord WithNote(const QString &in_note) const;
    // An empty in_dest (in place) stays null.
    BatchRecord WithDest(const QString &in_dest) const;

    BatchAction action;
    int angle;
    BatchTurnKind kind;
    QString reason; // why it was skipped, failed or re-encoded; null for none
    QStringList notes; // what the text line adds in parentheses
    QString dest; // the file written when it is not the source; null for in place
};

struct BatchCounts
{
    int files = 0;
    int turned = 0;
    int reencoded = 0;
    int upright = 0;
    int noInformation = 0;
    int skipped = 0;
    int failed = 0;
};

// Writes the report to one stream, flushing after each file so a reader sees a file's line as
// soon as it is done. Text by default; with json, JSON Lines: one compact object per file and a
// last object with the counts, the exit status and the signal that ended the run.
class BatchReport
{
public:
    BatchReport(FILE *in_out, bool in_json, bool in_dryRun);

    // in_text is the text line after "NAME: "; in_record the same for the JSON report.
    void File(const QByteArray &in_path, const QString &in_text, const BatchRecord &in_record);
    // in_signal: the signal that ended the run early, or 0.
    void Summary(const BatchCounts &in_counts, int in_exit, int in_signal);

private:
    void Write(const QByteArray &in_line);

    FILE *m_out;
    bool m_json;
    bool m_dryRun;
};

// One file's JSON object (without the line end). path is the name decoded as UTF-8; a name that
// is not valid UTF-8 adds path_bytes, its bytes in base64.
QByteArray BatchRecordJson(const QByteArray &in_path, const BatchRecord &in_record, bool in_dryRun);
// The last JSON object: {"summary": {...}, "exit": N, "interrupted": null | "SIGINT" | "SIGTERM"}.
QByteArray BatchSummaryJson(const BatchCounts &in_counts, int in_exit, int in_signal);
