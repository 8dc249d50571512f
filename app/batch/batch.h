// The batch mode: turns the photos of folders or files upright by their Orientation tags, without
// a window, through the same document, decision, task rows and worker as the program.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>

struct BatchOptions
{
    QStringList paths; // folders or JPEG files, in the order given
    QString dest; // empty: in place
    bool recursive = false;
    bool dryRun = false;
    bool json = false; // the report as JSON Lines instead of text
    // How many files are turned at once; 0: one per processor. Their lines still come in the
    // order the files were queued.
    int jobs = 0;
};

// Exit statuses of the batch mode; new entries go at the end.
// BatchInterrupted: a signal (SIGINT, SIGTERM) ended the run early; its number is added, as a
// shell reports a program the signal ended.
enum BatchStatus : int { BatchOk = 0, BatchFailed = 1, BatchUsage = 2, BatchInterrupted = 128 };

// Runs the batch on a QCoreApplication (it waits in event loops of its own): one line per file on
// in_out as it is decided or finished, then the summary; error boxes and problems with the
// arguments go to in_err. Never reads or writes the settings. Returns a BatchStatus: BatchFailed
// when any file failed (a file that is not writable is skipped, not failed). SIGINT or SIGTERM
// while files are turned: no new turn starts, the turns under way finish and are reported with
// the counts, and the status is BatchInterrupted plus the signal's number; a second one ends the
// program at once.
int RunBatch(const BatchOptions &in_options, FILE *in_out, FILE *in_err);

// A file name as the report prints it: as it is when it is valid UTF-8 without control
// characters, else in the shell's $'...' quoting (control characters and bytes that are not
// UTF-8 escaped), so the line stays one line and can be pasted into a shell.
QByteArray ShellQuotedName(const QByteArray &in_name);
