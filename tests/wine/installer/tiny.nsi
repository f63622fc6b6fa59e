; A tiny installer made by another installer system, as a wizard for the setup stub: it installs
; one file into its install folder, silently when started with /S, at the folder /D= names, and
; exits with 7 where that folder already holds exit-with-7.txt.
;   makensis -V2 -DOUTFILE=PATH tiny.nsi
Unicode true
Name "Tiny Product"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Tiny Product"
RequestExecutionLevel user

Page directory
Page instfiles

Section "Main"
  SetOutPath "$INSTDIR"
  FileOpen $0 "$INSTDIR\installed.txt" w
  IfSilent 0 +2
    FileWrite $0 "silent$\r$\n"
  FileWrite $0 "folder=$INSTDIR$\r$\n"
  FileClose $0
  IfFileExists "$INSTDIR\exit-with-7.txt" 0 +2
    SetErrorLevel 7
SectionEnd
