<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>copy_file: Verzeichnis &apos;%1&apos; vorhanden</source>
        <translation>copy_file: Directory &apos;%1&apos; present</translation>
    </message>
    <message>
        <source>copy_file: Verzeichnis &apos;%1&apos; anlegen übersprungen, keine Dateien</source>
        <translation>copy_file: Creating directory &apos;%1&apos; skipped, no files</translation>
    </message>
    <message>
        <source>copy_file: Verzeichnis &apos;%1&apos; erstellt</source>
        <translation>copy_file: Directory &apos;%1&apos; created</translation>
    </message>
    <message>
        <source>copy_file: Verzeichnis &apos;%1&apos; anlegen fehlgeschlagen</source>
        <translation>copy_file: Creating directory &apos;%1&apos; failed</translation>
    </message>
    <message>
        <source>Datei &apos;%1&apos; schon vorhanden.</source>
        <translation>File &apos;%1&apos; already exists.</translation>
    </message>
    <message>
        <source>Soll Datei &apos;%1&apos; überschrieben werden?</source>
        <translation>Should file &apos;%1&apos; be overwritten?</translation>
    </message>
    <message>
        <source>copy_file: Datei &apos;%1&apos; %2 </source>
        <translation>copy_file: File &apos;%1&apos; %2 </translation>
    </message>
    <message>
        <source>übersprungen</source>
        <translation>skipped</translation>
    </message>
    <message>
        <source>geschrieben</source>
        <translation>written</translation>
    </message>
    <message>
        <source>schreiben fehlgeschlagen</source>
        <translation>write failed</translation>
    </message>
    <message>
        <source>Zieldatei 
&apos;%1&apos;
 konnte nicht geschrieben werden. </source>
        <translation>Target file 
&apos;%1&apos;
 could not be written. </translation>
    </message>
    <message>
        <source>copy_file: Quellverzeichnis &apos;%1&apos; nicht vorhanden</source>
        <translation>copy_file: Source directory &apos;%1&apos; not present</translation>
    </message>
    <message>
        <source>Quellverzeichnis 
&apos;%1&apos;
 konnte nicht gefunden werden. </source>
        <translation>Source directory 
&apos;%1&apos;
 could not be found. </translation>
    </message>
    <message>
        <source>copy_file: Quellverzeichnis &apos;%1&apos; nicht lesbar: %2</source>
        <translation>copy_file: Source directory &apos;%1&apos; not readable: %2</translation>
    </message>
    <message>
        <source>Quellverzeichnis 
&apos;%1&apos;
 konnte nicht gelesen werden: %2 </source>
        <translation>Source directory 
&apos;%1&apos;
 could not be read: %2 </translation>
    </message>
    <message>
        <source>Quelldatei 
&apos;%1&apos;
 konnte nicht gefunden werden. </source>
        <translation>Source file 
&apos;%1&apos;
 could not be found. </translation>
    </message>
    <message>
        <source>copy_file: Kopieren wird abgebrochen</source>
        <translation>copy_file: Copying is aborted</translation>
    </message>
    <message>
        <source>copy_file: Zu wenig Parameter. </source>
        <translation>copy_file: Too few parameters. </translation>
    </message>
    <message>
        <source>erfolgreich</source>
        <translation>successfully</translation>
    </message>
    <message>
        <source>nicht</source>
        <translation>not</translation>
    </message>
    <message>
        <source>copy_file: Datei &apos;%1&apos; %2 wiederhergestellt</source>
        <translation>copy_file: File &apos;%1&apos; %2 restored</translation>
    </message>
    <message>
        <source>copy_file: Datei &apos;%1&apos; %2 entfernt</source>
        <translation>copy_file: File &apos;%1&apos; %2 removed</translation>
    </message>
    <message>
        <source>copy_file: Verzeichnis &apos;%1&apos; %2 entfernt</source>
        <translation>copy_file: Directory &apos;%1&apos; %2 removed</translation>
    </message>
    <message>
        <source>Es ist ein kritischer Fehler aufgetreten.</source>
        <translation>A critical error has occurred.</translation>
    </message>
    <message>
        <source>copy_file: Das Journal kann nicht geschrieben werden: %1</source>
        <translation>copy_file: The journal cannot be written: %1</translation>
    </message>
</context>
</TS>
