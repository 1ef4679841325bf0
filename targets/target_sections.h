#pragma once
// The target sections of config.ini as the editor changes them. Each function either changes
// the configuration whole or not at all: a refused value leaves it as it was.

#include "core/ini_config.h"
#include "core/target_settings.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

// What the target editor hands over: keys in a fixed order, each with a text or with no value
// (the editor brings nothing for that key).
using EditorRecord = QList<QPair<QString, std::optional<QString>>>;

std::optional<QString> record_value(const EditorRecord& record, const QString& key);

// Every key but `name` that has a value, in the record's order.
IniItems stored_pairs(const EditorRecord& record);

// Appends the record's section. Throws AppError when the name is taken or a value is refused.
void add_target_section(IniConfig& cfg, const EditorRecord& record);

// A configuration in which the section of `old_name` holds its old keys updated by the record,
// at its old place, under the record's name. Throws AppError when the new name is taken by
// another section, the old one is missing, or a value is refused.
IniConfig replace_target_section(const IniConfig& cfg, const QString& old_name,
                                 const EditorRecord& record);

// "<name> (<word>)", else "<name> (<word> 2)", "<name> (<word> 3)", ...: the first that is free.
QString copy_name_for(const IniConfig& cfg, const QString& name, const QString& copy_word);

// A configuration with a copy of the section of `name`, named `copy_name`, directly behind it.
// Throws AppError when the source is missing, the copy's name is taken or a value is refused.
IniConfig duplicate_target_section(const IniConfig& cfg, const QString& name,
                                   const QString& copy_name);

// Removes the sections of the names; names without a section are passed over.
void delete_target_sections(IniConfig& cfg, const QStringList& names);
