# Where release 1.0.0 installed the Meson recipe's script: runs the script
# from share/kobalux/, where it is installed now, with the same arguments.
exec sh "$(dirname -- "$0")/../../kobalux/kobaluxEmbedHeader.sh" "$@"
