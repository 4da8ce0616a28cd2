// C interface of the engine library `flutter_windows`: the engine, its view as a child window, and
// the window-message hook of the top-level window that hosts the view.
#ifndef FLUTTER_STANDIN_FLUTTER_WINDOWS_H_
#define FLUTTER_STANDIN_FLUTTER_WINDOWS_H_

#include <windows.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "flutter_export.h"
#include "flutter_messenger.h"
#include "flutter_plugin_registrar.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct FlutterDesktopViewController* FlutterDesktopViewControllerRef;
typedef struct FlutterDesktopEngine* FlutterDesktopEngineRef;
typedef struct FlutterDesktopView* FlutterDesktopViewRef;

typedef void (*VoidCallback)(void* user_data);

// How the engine picks a GPU.
typedef enum {
  NoPreference,
  LowPowerPreference,
  HighPerformancePreference,
} FlutterDesktopGpuPreference;

// Which thread runs the UI isolate.
typedef enum {
  Default,
  RunOnPlatformThread,
  RunOnSeparateThread,
} FlutterDesktopUIThreadPolicy;

// Which accessibility interface the view offers.
typedef enum {
  DefaultAccessibilityMode,
  IAccessibleMode,
  IAccessibleExMode,
} FlutterDesktopAccessibilityMode;

// Whether the engine renders with Impeller.
typedef enum {
  DefaultImpeller,
  EnabledImpeller,
  DisabledImpeller,
} FlutterDesktopImpellerSwitch;

// What the engine is started with. Relative paths are taken relative to the directory of the
// process's executable, so the program finds its data wherever it is started from.
typedef struct {
  const wchar_t* assets_path;
  const wchar_t* icu_data_path;
  // Ahead-of-time compiled application library; may be null.
  const wchar_t* aot_library_path;
  // Null or empty selects the default entry point.
  const char* dart_entrypoint;
  int dart_entrypoint_argc;
  const char** dart_entrypoint_argv;
  // Engine settings; zero selects each one's default.
  FlutterDesktopGpuPreference gpu_preference;
  FlutterDesktopUIThreadPolicy ui_thread_policy;
  FlutterDesktopAccessibilityMode accessibility_mode;
  FlutterDesktopImpellerSwitch impeller_switch;
  bool enable_flutter_gpu;
} FlutterDesktopEngineProperties;

// Engine -------------------------------------------------------------------------------------

// Null on failure: no properties, or the assets directory or the ICU data file is missing.
FLUTTER_EXPORT FlutterDesktopEngineRef
FlutterDesktopEngineCreate(const FlutterDesktopEngineProperties* engine_properties);

// Destroys an engine that no view controller owns. Returns false if it could not be shut down.
FLUTTER_EXPORT bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine);

FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine);

// The registrar for the plugin of that name; the same name gives the same registrar.
FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef
FlutterDesktopEngineGetPluginRegistrar(FlutterDesktopEngineRef engine, const char* plugin_name);

// Runs `callback` once, on the platform thread, when the next frame has been shown.
FLUTTER_EXPORT void FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopEngineRef engine,
                                                             VoidCallback callback,
                                                             void* user_data);

FLUTTER_EXPORT void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine);

// View controller ----------------------------------------------------------------------------

// Creates a view of the given client size for `engine` and takes ownership of the engine (also
// when creation fails). Null on failure.
FLUTTER_EXPORT FlutterDesktopViewControllerRef
FlutterDesktopViewControllerCreate(int width, int height, FlutterDesktopEngineRef engine);

// Destroys the view and the engine it owns.
FLUTTER_EXPORT void FlutterDesktopViewControllerDestroy(FlutterDesktopViewControllerRef controller);

FLUTTER_EXPORT FlutterDesktopEngineRef
FlutterDesktopViewControllerGetEngine(FlutterDesktopViewControllerRef controller);

FLUTTER_EXPORT FlutterDesktopViewRef
FlutterDesktopViewControllerGetView(FlutterDesktopViewControllerRef controller);

// Makes the engine produce a new frame.
FLUTTER_EXPORT void FlutterDesktopViewControllerForceRedraw(
    FlutterDesktopViewControllerRef controller);

// Offers a message of the top-level window that hosts the view. Returns true when the engine (or a
// plugin) handled it, with the message's result in *result.
FLUTTER_EXPORT bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND hwnd, UINT message, WPARAM wparam,
    LPARAM lparam, LRESULT* result);

// View ---------------------------------------------------------------------------------------

// The view's child window.
FLUTTER_EXPORT HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view);

// Process-wide ---------------------------------------------------------------------------------

// Dots per inch of the monitor (96 when it cannot be told).
FLUTTER_EXPORT UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor);

// Points the engine's own output at the process's current standard output and error.
FLUTTER_EXPORT void FlutterDesktopResyncOutputStreams(void);

// Plugins ------------------------------------------------------------------------------------

// The view of the engine that owns the registrar.
FLUTTER_EXPORT FlutterDesktopViewRef
FlutterDesktopPluginRegistrarGetView(FlutterDesktopPluginRegistrarRef registrar);

// Plugins that take part in the top-level window's messages.
typedef bool (*FlutterDesktopWindowProcCallback)(HWND hwnd, UINT message, WPARAM wparam,
                                                 LPARAM lparam, void* user_data, LRESULT* result);

FLUTTER_EXPORT void FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate,
    void* user_data);

FLUTTER_EXPORT void FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate);

#if defined(__cplusplus)
}
#endif

#endif
