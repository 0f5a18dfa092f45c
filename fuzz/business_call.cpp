// A whole business call through the wrapper on the sample database: the first byte
// picks the function, the rest is in_param. Every call must answer one out_param field
// holding a reply envelope, whatever the request (a malformed document is answered by
// the wrapper's exception reply, which is an envelope too), made only of GBK characters
// and characters XML allows, whatever bytes the request echoed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "text/GbkText.h"
#include "plugin/CallWrapper.h"

#ifndef MOREL_SOURCE_DIR
#error "MOREL_SOURCE_DIR must name the source tree (for db/build and the sample quotes)"
#endif

namespace {

struct Function {
    const char* name;
    BusinessHandler handler;
};
const Function kFunctions[3] = {
    {"get_instance_detail2", HandleInstanceDetail},
    {"get_pcf_info", HandlePcfInfo},
    {"get_purchasing_info", HandlePurchasingInfo},
};

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const std::string folder = fuzzsupport::MakeWorkdir(argc, argv);
    if (system("'" MOREL_SOURCE_DIR "/db/build' sample.db >/dev/null") != 0 ||
        system("cp '" MOREL_SOURCE_DIR "/db/sample/quotes.csv' quotes.csv") != 0) {
        fprintf(stderr, "business_call: cannot prepare %s\n", folder.c_str());
        abort();
    }
    // Log level 4: the sample's calls write thousands of debug lines; the formatting of
    // hostile texts is covered by the other targets.
    fuzzsupport::WriteConfig(4, "<db><dbname>" + folder +
                                    "/sample.db</dbname><username>morel_ro</username><password>ro_pass</password>"
                                    "<encryptkey></encryptkey></db>");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Function& fn = kFunctions[data[0] % 3];
    const std::string inParam = fuzzsupport::CText(data + 1, size - 1);
    fakehost::Request request;
    request.strs["in_param"] = inParam;
    request.ints["corporationId"] = 1;
    request.ints["departmentId"] = 2;
    fakehost::Reply reply;
    using fuzzsupport::Require;
    Require(CallBusinessFunction(fn.name, fn.handler, &request, &reply) == 0, "the call answers 0");
    Require(reply.packs == 1 && reply.fields.size() == 1, "one pack with one field");
    const fakehost::Reply::Field& f = reply.fields[0];
    Require(f.name == "out_param" && f.type == 'S' && f.scale == 4, "the field is out_param, S, scale 4");
    Require(f.width == (int32_t)f.value.size() + 1, "the field's width is its length and a NUL");
    Require(f.value.compare(0, 5, "<out>") == 0 && EndsWith(f.value, "</out>"), "the reply is an envelope");
    const char* end = f.value.data() + f.value.size();
    Require(text::FindInvalidGbk(f.value.data(), end) == end, "the reply holds only characters a reply may hold");
    fuzzsupport::DropLogLines();
    return 0;
}
