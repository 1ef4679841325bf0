/*
 * Gathers the pairs in order; a throwing read discards them all.
 */
#include "window/target_list.h"

QList<TargetPair> TargetList::collect() const {
    QList<TargetPair> pairs;
    for (TargetPair pair : *this)
        pairs.append(std::move(pair));
    return pairs;
}
