// The pictures are compiled in as Qt resources (see CMakeLists.txt); this library has no code of its own.
namespace talvora {
[[maybe_unused]] constexpr const char *kImagesPrefix = ":/assets/images/";
} // namespace talvora
