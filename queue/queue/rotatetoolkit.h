// RotateToolkit: the worker's seam to the imaging library's file operations, so a test can stand
// in for them (for example with one that answers -16 once).
#pragma once

#include <string>

class QString;
struct LWFileIdentity;
enum class LWTurnKind;

class RotateToolkit
{
public:
    virtual ~RotateToolkit();

    // The lossless turn (transform codes 4, 8, 12) from in_source into in_dest. Returns 1, or the
    // toolkit's result code; out_pKind as LWTransformJpegFile sets it; out_pReason a sentence where
    // the code alone does not explain a failure; in_pExpected and out_pWritten (may be null) as
    // LWTransformJpegFile takes them. Called on the worker thread.
    virtual int RotateFile(const std::string &in_source, const std::string &in_dest, int in_code,
        LWTurnKind *out_pKind, std::string *out_pReason, const LWFileIdentity *in_pExpected,
        LWFileIdentity *out_pWritten)
        = 0;
    // The turn of the -16 case: in_source re-saved in memory, then turned into in_dest. Returns 1
    // or a toolkit code, like RotateFile. Called on the worker thread.
    virtual int RotateResavedFile(const std::string &in_source, const std::string &in_dest,
        int in_code, LWTurnKind *out_pKind, std::string *out_pReason,
        const LWFileIdentity *in_pExpected, LWFileIdentity *out_pWritten)
        = 0;
};

// The real one: the library's turn and its re-save in memory.
class LWRotateToolkit : public RotateToolkit
{
public:
    int RotateFile(const std::string &in_source, const std::string &in_dest, int in_code,
        LWTurnKind *out_pKind, std::string *out_pReason, const LWFileIdentity *in_pExpected,
        LWFileIdentity *out_pWritten) override;
    int RotateResavedFile(const std::string &in_source, const std::string &in_dest, int in_code,
        LWTurnKind *out_pKind, std::string *out_pReason, const LWFileIdentity *in_pExpected,
        LWFileIdentity *out_pWritten) override;
};

// Removes the temporary files that writers now gone (a killed run) left in in_folder, and in its
// subfolders when in_subfolders is set.
void RemoveStaleTemporaries(const QString &in_folder, bool in_subfolders);
