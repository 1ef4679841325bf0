#pragma once
// Target sections of config.ini read as records, in file order.

#include "core/target_settings.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <iterator>

using TargetPair = QPair<QString, TargetRecord>;

// The pairs (name, record) produced one per step: the section names are taken when the
// iteration starts, each record is read from the configuration when its step comes, so an
// error in one section ends the iteration there.
class TargetList {
public:
    explicit TargetList(const IniConfig& cfg) : cfg_(&cfg) {}

    class iterator {
    public:
        using value_type = TargetPair;
        using difference_type = qsizetype;
        iterator(const IniConfig* cfg, QStringList names, qsizetype pos)
            : cfg_(cfg), names_(std::move(names)), pos_(pos) {}
        TargetPair operator*() const {
            const QString& name = names_.at(pos_);
            return {name, read_target(*cfg_, name)};
        }
        iterator& operator++() {
            ++pos_;
            return *this;
        }
        bool operator==(std::default_sentinel_t) const { return pos_ >= names_.size(); }

    private:
        const IniConfig* cfg_;
        QStringList names_;
        qsizetype pos_;
    };

    // begin() takes the section names at that moment.
    iterator begin() const { return iterator(cfg_, target_names(*cfg_), 0); }
    std::default_sentinel_t end() const { return std::default_sentinel; }
    // Reads every record first; throws on the first bad one.
    QList<TargetPair> collect() const;
    QStringList names() const { return target_names(*cfg_); }

private:
    const IniConfig* cfg_;
};
