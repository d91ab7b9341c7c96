// The wave-output device and the sound driver table live here.
