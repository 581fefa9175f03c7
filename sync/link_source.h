// SPDX-License-Identifier: GPL-3.0-or-later
// The shared tempo from an Ableton Link session (`--sync link`).
#pragma once

#include "sync/tempo_source.h"

const TempoSource& linkTempoSource();

// Main thread: the same timeline as open() gives, on a Link instance that is
// never enabled, so that it talks to no network (the unit tests). A later
// open() enables that instance.
void linkOpenWithoutNetwork();
