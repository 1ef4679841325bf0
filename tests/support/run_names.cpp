#include "support/run_names.h"

#include <QCoreApplication>

QString run_name(const QString& name) {
    return name + u'-' + QString::number(QCoreApplication::applicationPid());
}
