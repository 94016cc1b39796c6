// The EGL display of the page's process: one that draws nothing.
//
// WebKit's page process will not start without an EGL display, though with
// compositing and DMA-BUF off (as the helper runs it) it paints every picture
// on the processor into shared memory and never makes a GL context. The only
// display Mesa gives it on a machine without a render node is its software
// driver, which loads LLVM: some 25-40 MB of the page's process (LLVM's
// relocated tables alone are 8 MB of its own) for nothing it draws. This
// library is an EGL vendor for libglvnd that offers the surfaceless platform
// and a display that initialises and has no configurations: every context or
// surface asked of it fails as a display without GL fails, so what would draw
// with GL (WebGL, which the conversation page does not use) is refused
// instead. The helper names it to the page's process through
// `__EGL_VENDOR_LIBRARY_FILENAMES` (see `use_page_display` in main.cpp).
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glvnd/libeglabi.h>

#include <cstring>

namespace {

const __EGLapiExports* exports = nullptr;
int display_tag = 0;

EGLDisplay the_display() {
    return static_cast<EGLDisplay>(&display_tag);
}

EGLBoolean fail(EGLint error) {
    exports->setEGLError(error);
    return EGL_FALSE;
}

EGLBoolean initialize(EGLDisplay display, EGLint* major, EGLint* minor) {
    if (display != the_display()) return fail(EGL_BAD_DISPLAY);
    if (major) *major = 1;
    if (minor) *minor = 5;
    return EGL_TRUE;
}

EGLBoolean terminate(EGLDisplay display) {
    return display == the_display() ? EGL_TRUE : fail(EGL_BAD_DISPLAY);
}

const char* query_string(EGLDisplay display, EGLint name) {
    if (display != the_display()) {
        fail(EGL_BAD_DISPLAY);
        return nullptr;
    }
    switch (name) {
        case EGL_VENDOR: return "pavo (no GL)";
        case EGL_VERSION: return "1.5";
        case EGL_EXTENSIONS: return "";
        case EGL_CLIENT_APIS: return "OpenGL_ES";
        default: fail(EGL_BAD_PARAMETER); return nullptr;
    }
}

EGLBoolean no_configs(EGLDisplay display, EGLint* count) {
    if (count) *count = 0;
    return display == the_display() ? EGL_TRUE : fail(EGL_BAD_DISPLAY);
}

EGLBoolean choose_config(EGLDisplay display, const EGLint*, EGLConfig*, EGLint, EGLint* count) {
    return no_configs(display, count);
}

EGLBoolean get_configs(EGLDisplay display, EGLConfig*, EGLint, EGLint* count) {
    return no_configs(display, count);
}

EGLContext create_context(EGLDisplay, EGLConfig, EGLContext, const EGLint*) {
    fail(EGL_BAD_CONFIG);
    return EGL_NO_CONTEXT;
}

EGLBoolean make_current(EGLDisplay, EGLSurface draw, EGLSurface read, EGLContext context) {
    // Releasing the current context is all there is to do without any.
    if (context == EGL_NO_CONTEXT && draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE) return EGL_TRUE;
    return fail(EGL_BAD_CONTEXT);
}

EGLBoolean bind_api(EGLenum api) {
    return api == EGL_OPENGL_ES_API ? EGL_TRUE : fail(EGL_BAD_PARAMETER);
}

EGLBoolean nothing_to_wait_for() {
    return EGL_TRUE;
}

EGLBoolean nothing_native_to_wait_for(EGLint) {
    return EGL_TRUE;
}

EGLint no_error() {
    return EGL_SUCCESS;
}

// Every other entry of EGL 1.5 takes a context, a surface, a configuration,
// a sync or an image this display never made (or makes one from them): it
// fails, returning what reads as false, no handle and nothing.
EGLBoolean none_of_those() {
    return fail(EGL_BAD_PARAMETER);
}

struct Entry {
    const char* name;
    void* function;
};

template <typename F>
void* entry(F* function) {
    return reinterpret_cast<void*>(function);
}

const Entry kEntries[] = {
    {"eglInitialize", entry(initialize)},
    {"eglTerminate", entry(terminate)},
    {"eglQueryString", entry(query_string)},
    {"eglChooseConfig", entry(choose_config)},
    {"eglGetConfigs", entry(get_configs)},
    {"eglCreateContext", entry(create_context)},
    {"eglMakeCurrent", entry(make_current)},
    {"eglBindAPI", entry(bind_api)},
    {"eglWaitClient", entry(nothing_to_wait_for)},
    {"eglWaitGL", entry(nothing_to_wait_for)},
    {"eglReleaseThread", entry(nothing_to_wait_for)},
    {"eglWaitNative", entry(nothing_native_to_wait_for)},
    {"eglGetError", entry(no_error)},
};

const char* const kRefused[] = {
    "eglGetConfigAttrib",
    "eglDestroyContext",
    "eglQueryContext",
    "eglCreatePbufferSurface",
    "eglCreateWindowSurface",
    "eglCreatePlatformWindowSurface",
    "eglCreatePixmapSurface",
    "eglCreatePlatformPixmapSurface",
    "eglCreatePbufferFromClientBuffer",
    "eglDestroySurface",
    "eglQuerySurface",
    "eglSurfaceAttrib",
    "eglSwapBuffers",
    "eglSwapInterval",
    "eglCopyBuffers",
    "eglBindTexImage",
    "eglReleaseTexImage",
    "eglCreateSync",
    "eglDestroySync",
    "eglClientWaitSync",
    "eglWaitSync",
    "eglGetSyncAttrib",
    "eglCreateImage",
    "eglDestroyImage",
};

void* proc_address(const char* name) {
    for (const Entry& e : kEntries)
        if (std::strcmp(e.name, name) == 0) return e.function;
    for (const char* refused : kRefused)
        if (std::strcmp(refused, name) == 0) return entry(none_of_those);
    return nullptr;
}

EGLDisplay platform_display(EGLenum platform, void*, const EGLAttrib*) {
    return platform == EGL_PLATFORM_SURFACELESS_MESA ? the_display() : EGL_NO_DISPLAY;
}

EGLBoolean supports_api(EGLenum api) {
    return api == EGL_OPENGL_ES_API;
}

const char* vendor_string(int name) {
    return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS ? "EGL_EXT_platform_base EGL_MESA_platform_surfaceless"
                                                           : nullptr;
}

// This vendor adds no entries of its own to libglvnd's dispatch.
void* no_dispatch(const char*) {
    return nullptr;
}

void no_dispatch_index(const char*, int) {}

// A native display (an X display, a GBM device) is none of this vendor's.
EGLenum no_native_platform(void*) {
    return EGL_NONE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) EGLBoolean
__egl_Main(uint32_t version, const __EGLapiExports* api_exports, __EGLvendorInfo*, __EGLapiImports* imports) {
    if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) return EGL_FALSE;
    exports = api_exports;
    imports->getPlatformDisplay = platform_display;
    imports->getSupportsAPI = supports_api;
    imports->getVendorString = vendor_string;
    imports->getProcAddress = proc_address;
    imports->getDispatchAddress = no_dispatch;
    imports->setDispatchIndex = no_dispatch_index;
    imports->findNativeDisplayPlatform = no_native_platform;
    return EGL_TRUE;
}
