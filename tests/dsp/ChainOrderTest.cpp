/*
 * Checks the text and 32-bit code forms of a stage order: both convert back to the order they came
 * from, and malformed input gives the default order. It also checks the name and switch lookups by
 * stage index.
 */
#include "EngineSettings.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace merw;

TEST (ChainOrder, DefaultOrderForms)
{
    EXPECT_EQ (chainOrderToString (defaultChainOrder), "0134526");
    // Three bits per stage, the first stage lowest, with bit 31 set: 0x1958C8 reads 0, 1, 3, 4, 5,
    // 2, 6 from the low end.
    EXPECT_EQ ((uint32_t) encodeChainOrder (defaultChainOrder), 0x801958C8u);
    EXPECT_EQ (decodeChainOrder (encodeChainOrder (defaultChainOrder)), defaultChainOrder);
}

TEST (ChainOrder, RoundTripsEveryRotationThroughCodeAndString)
{
    ChainOrder order { 0, 1, 2, 3, 4, 5, 6 };
    for (int r = 0; r < numStages; ++r)
    {
        std::rotate (order.begin(), order.begin() + 1, order.end());
        EXPECT_EQ (decodeChainOrder (encodeChainOrder (order)), order);
        EXPECT_EQ (chainOrderFromString (chainOrderToString (order)), order);
    }
    EXPECT_EQ (chainOrderFromString ("0123456"), (ChainOrder { 0, 1, 2, 3, 4, 5, 6 }));
}

TEST (ChainOrder, RejectedFormsGiveTheDefaultOrder)
{
    // A wrong length, a digit above 6, a repeated digit or a non-digit rejects the whole text.
    for (const char* text : { "", "012345", "01234567", "0123457", "0123455", "012345a", " 123456" })
        EXPECT_EQ (chainOrderFromString (text), defaultChainOrder) << '"' << text << '"';
    EXPECT_EQ (decodeChainOrder (0), defaultChainOrder);
    EXPECT_EQ (decodeChainOrder (0x001958C8), defaultChainOrder) << "bit 31 clear";
}

TEST (StageNames, TableAndOutOfRange)
{
    const char* names[] = { "GATE", "LEVEL", "DE-ESS", "SCULPT", "EQ", "COMP", "SAT" };
    const char* switches[] = { "gateOn", "levelOn", "deessOn", "sculptOn", "eqOn", "compOn", "satOn" };
    for (int i = 0; i < numStages; ++i)
    {
        EXPECT_STREQ (stageName (i), names[i]);
        EXPECT_STREQ (stageSwitchId (i), switches[i]);
    }
    EXPECT_STREQ (stageName (7), "");
    EXPECT_STREQ (stageName (-1), "");
    // Past the table the lookup still gives a real id, that of stage 4.
    EXPECT_STREQ (stageSwitchId (9), "eqOn");
}
