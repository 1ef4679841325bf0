#pragma once
// A program file of the build run as a process of its own, with its folders under a base
// folder: the settings in <base>/config (so the application-data folder is
// <base>/config/Dunmere, as AppFolders has it under its own base), and offscreen.

#include <QProcess>
#include <QString>

class ProgramRun {
public:
    // `temp`, when given, is the temporary folder of the run.
    ProgramRun(const QString& program, const QString& base, const QString& temp = QString());
    // Kills a process that still runs.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    QProcess process;
};
