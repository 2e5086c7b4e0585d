/*
 * Program entry point: START_JUCE_APPLICATION defines main(), which creates a KorvaneApplication
 * and runs it.
 */
#include "app/KorvaneApplication.h"

START_JUCE_APPLICATION (KorvaneApplication)
