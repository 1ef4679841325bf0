#pragma once
// Keeps one instance per user session and per settings folder: a later start wakes the
// running one and ends.

#include "core/program_values.h"
#include "platform/platform.h"

#include <QString>
#include <QStringList>

// Set once by ensure_single_instance; empty when that object could not be created.
extern platform::InstanceHandle _MUTEX_HANDLE;
extern platform::InstanceHandle _SHOW_EVENT_HANDLE;
// The same two in the settings folder, which starts from other sessions share.
extern platform::InstanceHandle _FOLDER_MUTEX_HANDLE;
extern platform::InstanceHandle _FOLDER_SHOW_EVENT_HANDLE;

// True: go on starting (first instance, or the guard could not be set up). False: another
// instance runs and was asked to show its window. Never throws.
bool ensure_single_instance();
// Raises the first visible window whose title marks it as the running instance's.
bool bring_existing_window_to_front();
// The index of the first title that names the running instance's window: a name of
// `names` alone or followed by a blank, case-sensitive; -1 when none does.
qsizetype first_instance_window_title(const QStringList& titles,
                                      const QStringList& names = WINDOW_TITLES);
// Gives the single-instance objects up, so that a process started now is a first instance.
void release_single_instance();
