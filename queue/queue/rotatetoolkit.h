// RotateToolkit: the worker's seam to the imaging library's file operations, so a test can stand
// in for them (for example with one that answers -16 once).
#pragma once

#include "lwxform.h"

class QString;

class RotateToolkit
{
public:
    virtual ~RotateToolkit();

    // One turn of one file, as LWTurnFile makes it. Called on the worker thread.
    virtual LWTurnResult TurnFile(const LWTurnRequest &in_request) = 0;
};

// The real one: the library's turn.
class LWRotateToolkit : public RotateToolkit
{
public:
    LWTurnResult TurnFile(const LWTurnRequest &in_request) override;
};

// Removes the temporary files that writers now gone (a killed run) left in in_folder, and in its
// subfolders when in_subfolders is set.
void RemoveStaleTemporaries(const QString &in_folder, bool in_subfolders);
