// What one version changed: the objects it wrote, each compared with its
// previous definition and put in a category, and sentences a person reads as
// evidence.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/history/history.hpp"
#include "core/history/light_view.hpp"
#include "core/history/version_objects.hpp"

namespace ostrel::history {

struct VersionChanges {
    std::vector<ObjectChange> objects;  // by object number
    std::vector<std::string> evidence;
    std::vector<Category> changes;  // in kCategoryOrder
};

// The objects one version wrote, each compared with its previous definition.
Result<VersionChanges> version_changes(VersionObjects& objects, std::stop_token stop);
// The same read by the light reader: failure also where it meets what it does
// not take.
Result<VersionChanges> version_changes(LightView& objects, std::stop_token stop);

}  // namespace ostrel::history
