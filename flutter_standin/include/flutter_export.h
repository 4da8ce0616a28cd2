// Export/import marker of the engine library's C interface.
#ifndef FLUTTER_STANDIN_FLUTTER_EXPORT_H_
#define FLUTTER_STANDIN_FLUTTER_EXPORT_H_

#if defined(FLUTTER_ENGINE_BUILDING_LIBRARY)
#define FLUTTER_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define FLUTTER_EXPORT __declspec(dllimport)
#else
#define FLUTTER_EXPORT
#endif

#endif
