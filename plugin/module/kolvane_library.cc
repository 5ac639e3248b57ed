// The translation unit of libKolvane.so itself. The module's contents come
// whole from the static libraries of the engine core and the media engine;
// its exports are those of libKolvane.map.
namespace tavix {
namespace plugin {
// The module's own mark, so that the library has a source of its own.
extern const char kModuleName[] = "Kolvane";
}  // namespace plugin
}  // namespace tavix
