/*
 * Checks the signature fields of a file's final version against the file's bytes and against the
 * versions that follow each signature. find_signatures reads each /Sig field's value dictionary
 * through the PDF library and turns its /ByteRange into pairs of offset and length. It passes the
 * hexadecimal /Contents between the first two ranges to signed_bytes_intact, which recomputes
 * digests with OpenSSL and compares them with those that the CMS structure or the timestamp token
 * carries. It then places the signature in the version holding its signed end, gathers the change
 * categories of later versions, and tests them against a declared DocMDP level.
 */
#include "core/history/signatures.hpp"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <set>

namespace ostrel::history {
namespace {

// The change categories a DocMDP level allows after the signature. Bookkeeping
// is always allowed; level 2 allows filling forms and signing, level 3 also
// annotating.
bool allowed(int level, Category category) {
    switch (category) {
        case Category::structure:
            return true;
        case Category::form_fill:
        case Category::signature:
            return level >= 2;
        case Category::annotations:
            return level >= 3;
        default:
            return false;
    }
}

// Only the first /Reference entry whose /TransformMethod is /DocMDP is used. A missing or
// non-integer /P, or one outside 1 to 3, reads as level 2, and a value with no such entry has no
// level.
std::optional<int> docmdp_level(QPDFObjectHandle value) {
    QPDFObjectHandle references = value.getKey("/Reference");
    if (!references.isArray()) return std::nullopt;
    for (QPDFObjectHandle& reference : references.getArrayAsVector()) {
        if (!reference.isDictionary() ||
            !reference.getKey("/TransformMethod").isNameAndEquals("/DocMDP"))
            continue;
        QPDFObjectHandle level = reference.getKey("/TransformParams").isDictionary()
                                     ? reference.getKey("/TransformParams").getKey("/P")
                                     : QPDFObjectHandle::newNull();
        if (!level.isInteger()) return 2;  // the default level
        long long p = level.getIntValue();
        return p >= 1 && p <= 3 ? static_cast<int>(p) : 2;
    }
    return std::nullopt;
}

// The hexadecimal /Contents string that fills the gap between the first two
// signed ranges, as bytes.
std::string gap_contents(std::string_view bytes, const std::vector<std::int64_t>& ranges) {
    // At least two pairs are needed; with ranges [0, 100, 150, 50] the gap is bytes 100 to 149.
    // Characters that are not hexadecimal digits, such as the angle brackets, are skipped, and a
    // last unpaired digit is dropped.
    if (ranges.size() < 4) return {};
    std::uint64_t from = static_cast<std::uint64_t>(ranges[0] + ranges[1]);
    std::uint64_t to = static_cast<std::uint64_t>(ranges[2]);
    if (from >= to || to > bytes.size()) return {};
    std::string_view gap = bytes.substr(from, to - from);
    std::string der;
    int high = -1;
    for (char c : gap) {
        int nibble = -1;
        if (c >= '0' && c <= '9') nibble = c - '0';
        if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
        if (nibble < 0) continue;
        if (high < 0) {
            high = nibble;
        } else {
            der.push_back(static_cast<char>(high * 16 + nibble));
            high = -1;
        }
    }
    return der;
}

bool ranges_valid(std::string_view bytes, const std::vector<std::int64_t>& ranges) {
    // Only whole pairs are accepted, each with a non-negative offset and length and an end within
    // the file; the sum of two non-negative values taken as unsigned cannot wrap.
    if (ranges.empty() || ranges.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < ranges.size(); i += 2) {
        if (ranges[i] < 0 || ranges[i + 1] < 0) return false;
        std::uint64_t end =
            static_cast<std::uint64_t>(ranges[i]) + static_cast<std::uint64_t>(ranges[i + 1]);
        if (end > bytes.size()) return false;
    }
    return true;
}

}  // namespace

namespace {

using Digest = std::basic_string<unsigned char>;

// The digest with `md` of the pieces, one after another.
std::optional<Digest> digest_of(const EVP_MD* md, const std::vector<std::string_view>& pieces) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // A null md, which EVP_get_digestbyobj gives for an algorithm OpenSSL does not know, yields
    // nothing and so counts as a mismatch in equals().
    if (!md || !context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return std::nullopt;
    for (std::string_view piece : pieces) {
        if (EVP_DigestUpdate(context.get(), piece.data(), piece.size()) != 1) return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    return Digest(digest, length);
}

bool equals(const ASN1_STRING* value, const std::optional<Digest>& digest) {
    // A missing side compares as unequal, so a digest that could not be made never passes.
    return value && digest &&
           static_cast<std::size_t>(ASN1_STRING_length(value)) == digest->size() &&
           std::equal(digest->begin(), digest->end(), ASN1_STRING_get0_data(value));
}

std::vector<std::string_view> signed_pieces(std::string_view bytes,
                                            const std::vector<std::int64_t>& ranges) {
    std::vector<std::string_view> pieces;
    for (std::size_t i = 0; i < ranges.size(); i += 2) {
        pieces.push_back(bytes.substr(static_cast<std::size_t>(ranges[i]),
                                      static_cast<std::size_t>(ranges[i + 1])));
    }
    return pieces;
}

// What a document timestamp's token says the signed bytes digest to.
bool imprint_matches(std::string_view token_info, const std::vector<std::string_view>& pieces) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(token_info.data());
    std::unique_ptr<TS_TST_INFO, decltype(&TS_TST_INFO_free)> info(
        d2i_TS_TST_INFO(nullptr, &cursor, static_cast<long>(token_info.size())), &TS_TST_INFO_free);
    if (!info) return false;
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    // The token names its own digest algorithm, which may differ from the one the CMS signer uses.
    X509_ALGOR* algorithm = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
    if (!algorithm) return false;
    return equals(TS_MSG_IMPRINT_get_msg(imprint),
                  digest_of(EVP_get_digestbyobj(algorithm->algorithm), pieces));
}

}  // namespace

std::optional<bool> signed_bytes_intact(std::string_view bytes,
                                        const std::vector<std::int64_t>& ranges,
                                        std::string_view der,
                                        const std::optional<std::string>& subfilter) {
    // A bare PKCS#1 signature value carries no digest that can be checked alone.
    if (subfilter == "/adbe.x509.rsa_sha1") return std::nullopt;
    if (!ranges_valid(bytes, ranges) || der.empty()) return false;
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())),
        &CMS_ContentInfo_free);
    if (!cms) return false;
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    // Only the first signer is checked.
    if (!signers || sk_CMS_SignerInfo_num(signers) < 1) return false;
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
    X509_ALGOR* digest_algorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest_algorithm, nullptr);
    if (!digest_algorithm) return false;
    const EVP_MD* md = EVP_get_digestbyobj(digest_algorithm->algorithm);
    // This is the signed messageDigest attribute; when it is not found, expected is null and the
    // detached check below fails.
    auto* expected = static_cast<ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    const std::vector<std::string_view> pieces = signed_pieces(bytes, ranges);
    const bool embedded = subfilter == "/adbe.pkcs7.sha1" || subfilter == "/ETSI.RFC3161";
    // A subfilter other than the two embedded ones, or no subfilter at all, is treated as
    // detached: the digest of the signed ranges must equal the messageDigest attribute.
    if (!embedded) return equals(expected, digest_of(md, pieces));

    // The signed content is inside: the SHA-1 of the signed bytes, or a
    // timestamp token's information; the message digest covers that.
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (!content || !*content) return false;
    std::string_view inner(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                           static_cast<std::size_t>(ASN1_STRING_length(*content)));
    // Without a messageDigest attribute this step is skipped and only the inner content is
    // checked.
    if (expected && !equals(expected, digest_of(md, {inner}))) return false;
    // adbe.pkcs7.sha1 signs a content that is itself the SHA-1 of the signed ranges.
    if (subfilter == "/adbe.pkcs7.sha1") return equals(*content, digest_of(EVP_sha1(), pieces));
    // What remains is /ETSI.RFC3161, whose content is the token information carrying the imprint.
    return imprint_matches(inner, pieces);
}

std::vector<Signature> find_signatures(std::string_view bytes, QPDF* final_version,
                                       const std::vector<Version>& versions) {
    std::vector<Signature> signatures;
    if (!final_version) return signatures;
    try {
        QPDFAcroFormDocumentHelper form(*final_version);
        for (QPDFFormFieldObjectHelper& field : form.getFormFields()) {
            if (field.getFieldType() != "/Sig") continue;
            QPDFObjectHandle value = field.getValue();
            // Only fields whose value is a dictionary with a /ByteRange array are reported; fields
            // without such a value are skipped.
            if (!value.isDictionary() || !value.getKey("/ByteRange").isArray()) continue;
            Signature signature;
            signature.field = field.getFullyQualifiedName();
            signature.obj_num = field.getObjectHandle().getObjectID();
            signature.gen_num = field.getObjectHandle().getGeneration();
            if (value.getKey("/SubFilter").isName())
                signature.subfilter = value.getKey("/SubFilter").getName();
            for (QPDFObjectHandle& item : value.getKey("/ByteRange").getArrayAsVector()) {
                // A non-integer item becomes -1, which ranges_valid rejects. The signature is
                // still listed, but with signed_end 0, whole_file false and no version.
                signature.byte_range.push_back(item.isInteger() ? item.getIntValue() : -1);
            }
            const bool valid = ranges_valid(bytes, signature.byte_range);
            // signed_end is the furthest end of any range; with [0, 100, 150, 50] it is 200.
            for (std::size_t i = 0; valid && i < signature.byte_range.size(); i += 2) {
                signature.signed_end = std::max(
                    signature.signed_end, static_cast<std::uint64_t>(signature.byte_range[i] +
                                                                     signature.byte_range[i + 1]));
            }
            // The signature covers the whole file only when its ranges start at byte 0 and reach
            // the file's last byte, the /Contents gap aside.
            signature.whole_file =
                valid && signature.byte_range[0] == 0 && signature.signed_end == bytes.size();
            signature.intact =
                signed_bytes_intact(bytes, signature.byte_range,
                                    gap_contents(bytes, signature.byte_range), signature.subfilter);
            signature.docmdp = docmdp_level(value);
            std::set<Category> seen;
            // Versions are walked in order. The first version whose span (start, end] holds the
            // signed end becomes the signature's version, and each later version adds its
            // categories to after, each category once, in the order first met. For example,
            // signed_end 5000 with spans (0, 5000] and (5000, 7000] picks the first version and
            // takes after from the second; the signature's own version never counts.
            for (const Version& version : versions) {
                if (signature.version) {
                    for (Category category : version.changes) {
                        if (seen.insert(category).second) signature.after.push_back(category);
                    }
                } else if (valid && signature.signed_end > version.start_offset &&
                           signature.signed_end <= version.end_offset) {
                    signature.version = version.index;
                }
            }
            // With no categories after the signature, all_of gives true; without a DocMDP level,
            // permitted keeps the value Signature gives it.
            if (signature.docmdp) {
                signature.permitted = std::all_of(
                    signature.after.begin(), signature.after.end(),
                    [&](Category category) { return allowed(*signature.docmdp, category); });
            }
            signatures.push_back(std::move(signature));
        }
    } catch (const std::exception&) {
        // A form too broken to read has no signatures to report.
    }
    return signatures;
}

}  // namespace ostrel::history
