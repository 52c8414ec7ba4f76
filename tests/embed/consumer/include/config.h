/* The project's own config.h, which the embedded array named config must not shadow. */
#define CONFIG_BANNER ""
