/*
 * Checks that a Revision's details, set through set_details, read back equal to what was given,
 * including the empty default. It also checks that copies share one details object: replacing the
 * original's details afterwards leaves the copy with the old ones.
 */
#include <gtest/gtest.h>

#include "core/model.hpp"

namespace ostrel {
namespace {

RevisionDetails with_trailer() {
    RevisionDetails details;
    details.trailer.set("Size", std::int64_t{3});
    return details;
}

RevisionDetails with_counts() {
    RevisionDetails details;
    details.action_counts.add("added", 1);
    details.kind_counts.add("page", 1);
    return details;
}

RevisionDetails with_label_only() {
    RevisionDetails details;
    details.assessment.label = AssessmentLabel::structural_or_metadata_only;
    return details;
}

// Whatever is set reads back the same, whether it was kept or left out as empty.
TEST(Revision, DetailsReadBackAsSet) {
    // The default details are included, so setting empty details must read back as empty too.
    for (const RevisionDetails& details :
         {RevisionDetails{}, with_trailer(), with_counts(), with_label_only()}) {
        Revision revision;
        revision.set_details(details);
        EXPECT_EQ(revision.details(), details);
    }
    EXPECT_TRUE(Revision{}.details().empty());
}

TEST(Revision, CopiesShareTheirDetails) {
    Revision revision;
    revision.set_details(with_counts());
    Revision copy = revision;
    // Equal addresses show that the copy shares the details object rather than holding its own.
    EXPECT_EQ(&copy.details(), &revision.details());
    // set_details replaces the shared object rather than changing it, so the copy still reads
    // page=1.
    revision.set_details(RevisionDetails{});
    EXPECT_EQ(copy.kind_counts().get("page"), 1u);
    EXPECT_TRUE(revision.kind_counts().empty());
}

}  // namespace
}  // namespace ostrel
