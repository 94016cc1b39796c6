// Keyword retrieval: terms, scores and the selection within count and budget.
#include <gtest/gtest.h>

#include "pavo_documents/query.h"

namespace pd = pavo_documents;

namespace {

pd::DocumentChunk chunk(const std::string& file_id, std::int64_t ordinal, const std::string& text) {
    pd::DocumentChunk c;
    c.id = file_id + "-" + std::to_string(ordinal) + "-" + text.substr(0, 8);
    c.file_id = file_id;
    c.text = text;
    c.ordinal = ordinal;
    return c;
}

std::vector<std::string> texts(const std::vector<const pd::DocumentChunk*>& picked) {
    std::vector<std::string> out;
    for (const auto* c : picked) out.push_back(c->text);
    return out;
}

} // namespace

TEST(RetrievalTerms, LatinWordsAndChineseBigrams) {
    EXPECT_EQ(pd::query_terms("Q3 销售报告 for Sales"),
              (std::vector<std::string>{"q3", "销售", "售报", "报告", "for", "sales"}));
    EXPECT_TRUE(pd::query_terms("a x 1 书 ?").empty());
    EXPECT_EQ(pd::query_terms("Straße café"), (std::vector<std::string>{"strasse", "caf"}));
    EXPECT_EQ(pd::query_terms("snake_case2"), (std::vector<std::string>{"snake_case2"}));
}

TEST(RetrievalScoring, TermWeightsFileNameAndPhraseBonuses) {
    struct Case {
        std::string question, text;
        bool expect_first; // the scored chunk outranks a zero-score chunk with a lower ordinal
    };
    // Scores are observed through ranking against a plain chunk of ordinal 0.
    for (const Case& c : {Case{"报告", "报告报告报告", true}, Case{"Revenue", "revenue revenue REVENUE", true},
                          Case{"Revenue", "revenues", true}, Case{"年度 报告", "报告", true}}) {
        std::vector<pd::DocumentChunk> chunks{chunk("f", 0, "nothing"), chunk("f", 5, c.text)};
        auto picked = pd::relevant_chunks(c.question, chunks, {});
        ASSERT_FALSE(picked.empty());
        EXPECT_EQ(picked[0]->text, c.text) << c.question;
    }
    // Exact scores through ties: "报告" against three occurrences is 1 + 25 = 26; a chunk
    // with "报告" once plus a file-name bonus of 4 scores 1 + 25 + 4 = 30 and wins.
    pd::DocumentRecord named;
    named.file_name = "报告.docx";
    std::vector<pd::DocumentChunk> chunks{chunk("a", 1, "报告报告报告"), chunk("b", 2, "报告")};
    auto picked = pd::relevant_chunks("报告", chunks, {{"b", &named}});
    EXPECT_EQ(picked[0]->file_id, "b");
    // Repeating a word in the question counts more occurrences, never beyond the chunk's own.
    std::vector<pd::DocumentChunk> two{chunk("a", 1, "data data data"), chunk("b", 1, "data data data data")};
    EXPECT_EQ(pd::relevant_chunks("data data data", two, {})[0]->file_id, "a"); // tie 9+25: given order
}

TEST(RetrievalSelection, FallbackLimitAndBudget) {
    EXPECT_TRUE(pd::relevant_chunks("x", {}, {}).empty());
    // No chunk matches: exactly one, the lowest ordinal, first given among equals.
    std::vector<pd::DocumentChunk> none{chunk("a", 2, "alpha"), chunk("b", 1, "beta"), chunk("c", 1, "gamma")};
    EXPECT_EQ(texts(pd::relevant_chunks("zeta", none, {})), (std::vector<std::string>{"beta"}));
    // Without terms nothing is excluded: ordinal order, phrase matches first.
    EXPECT_EQ(texts(pd::relevant_chunks("", none, {})), (std::vector<std::string>{"beta", "gamma", "alpha"}));
    EXPECT_EQ(texts(pd::relevant_chunks("?", {chunk("a", 1, "x"), chunk("a", 2, "y?")}, {})),
              (std::vector<std::string>{"y?", "x"}));
    // Zero-score chunks never follow scored ones.
    std::vector<pd::DocumentChunk> mixed{chunk("a", 1, "other"), chunk("a", 2, "match here")};
    EXPECT_EQ(texts(pd::relevant_chunks("match", mixed, {})), (std::vector<std::string>{"match here"}));
    // Limit of 0 or 1 still gives one chunk.
    EXPECT_EQ(pd::relevant_chunks("", none, {}, 0).size(), 1u);
    // Budget: 10000, 9000, 5000 characters -> the first and the third.
    std::vector<pd::DocumentChunk> big{chunk("a", 1, "k " + std::string(9998, 'x')),
                                       chunk("a", 2, "k " + std::string(8998, 'y')),
                                       chunk("a", 3, "k " + std::string(4998, 'z'))};
    auto picked = pd::relevant_chunks("k kk", big, {});
    ASSERT_EQ(picked.size(), 1u); // "k" is no term; "kk" matches nothing: fallback of one
    auto budget = pd::relevant_chunks("", big, {});
    ASSERT_EQ(budget.size(), 2u);
    EXPECT_EQ(budget[0]->ordinal, 1);
    EXPECT_EQ(budget[1]->ordinal, 3);
    // A first chunk longer than the budget is returned alone and whole.
    EXPECT_EQ(pd::relevant_chunks("", big, {}, 10, 100).size(), 1u);
}
