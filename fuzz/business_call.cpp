// A whole business call through the wrapper on the sample database: the first byte
// picks the function, the rest is in_param. Every call must answer one out_param field
// holding a reply envelope, whatever the request (a malformed document is answered by
// the wrapper's exception reply, which is an envelope too).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Log level 4: the sample's calls write thousands of debug lines; the formatting of
    // hostile texts is covered by the other targets.
    char tmpl[] = "/tmp/morel-fuzz-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) abort();
    std::string folder = dir;
    std::string build = "'" MOREL_SOURCE_DIR "/db/build' '" + folder + "/sample.db' >/dev/null";
    std::string quotes = "cp '" MOREL_SOURCE_DIR "/db/sample/quotes.csv' '" + folder + "/quotes.csv'";
    if (system(build.c_str()) != 0 || system(quotes.c_str()) != 0) {
        fprintf(stderr, "business_call: cannot prepare %s\n", folder.c_str());
        abort();
    }
    if (chdir(dir) != 0) abort();
    fuzzsupport::WriteText("if-config.xml",
                           "<if-config><log><loglevel>4</loglevel></log><db><dbname>" + folder +
                               "/sample.db</dbname><username>morel_ro</username><password>ro_pass</password>"
                               "<encryptkey></encryptkey></db></if-config>\n");
    fakehost::Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Function& fn = kFunctions[data[0] % 3];
    std::string inParam(reinterpret_cast<const char*>(data + 1), size - 1);
    inParam = inParam.c_str();  // the host's field is a C string

    fakehost::Request request;
    request.strs["in_param"] = inParam;
    request.ints["corporationId"] = 1;
    request.ints["departmentId"] = 2;
    fakehost::Reply reply;
    if (CallBusinessFunction(fn.name, fn.handler, &request, &reply) != 0) abort();
    if (reply.packs != 1 || reply.fields.size() != 1) abort();
    const fakehost::Reply::Field& f = reply.fields[0];
    if (f.name != "out_param" || f.type != 'S' || f.width != (int32_t)f.value.size() + 1 || f.scale != 4) abort();
    if (f.value.compare(0, 5, "<out>") != 0 || !EndsWith(f.value, "</out>")) abort();
    fuzzsupport::DropLogLines();
    return 0;
}
