/*
 * Compares whole chains with the expected lists, for an executable several folders deep and for
 * one directly in a drive's root.
 */
#include "service/place/place_chain.h"

#include <gtest/gtest.h>

#include <vector>

namespace helper::place {
namespace {

TEST(PlaceChain, RunsFromTheRootDownToTheProgramsItRuns) {
    // Vector equality covers the order, the number of elements and each field, so a wrong role or
    // a wrong absence flag fails as surely as a wrong path. Only the Core carries that flag.
    EXPECT_EQ(
        place_chain(u"C:\\Program Files\\Velmora\\helper\\helper.exe"),
        (std::vector<ChainElement>{
            {u"C:\\", ElementRole::above},
            {u"C:\\Program Files", ElementRole::above},
            {u"C:\\Program Files\\Velmora", ElementRole::above},
            {u"C:\\Program Files\\Velmora\\helper", ElementRole::folder},
            {u"C:\\Program Files\\Velmora\\helper\\helper.exe", ElementRole::program},
            {u"C:\\Program Files\\Velmora\\helper\\NimbrelCore.exe", ElementRole::program, true},
        }));
    // At a drive's root the root is the folder, judged as strictly as any.
    EXPECT_EQ(place_chain(u"D:\\helper.exe"),
              (std::vector<ChainElement>{
                  {u"D:\\", ElementRole::folder},
                  {u"D:\\helper.exe", ElementRole::program},
                  {u"D:\\NimbrelCore.exe", ElementRole::program, true},
              }));
}

}  // namespace
}  // namespace helper::place
