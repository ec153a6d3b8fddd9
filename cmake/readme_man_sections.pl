#!/usr/bin/perl
# Writes the chosen sections of the README as a help2man include file: each
# section ("## Title" or "### Title") becomes a man page section of that name,
# its Markdown turned into roff (sub-headings, paragraphs, lists, tables, code).
# Usage: readme_man_sections.pl README.md OUTPUT "Title" ...
use strict;
use warnings;

my ($readme, $output, @titles) = @ARGV;
open(my $in, '<', $readme) or die "cannot read $readme: $!\n";
my @lines = <$in>;
close($in);
chomp(@lines);

sub inline {
    my ($text) = @_;
    $text =~ s/\\/\\e/g;
    $text =~ s/`([^`]*)`/\\fB$1\\fR/g;
    $text =~ s/\*\*([^*]*)\*\*/\\fB$1\\fR/g;
    $text =~ s/\[([^\]]*)\]\(([^)]*)\)/$1 ($2)/g;
    $text =~ s/^([.'])/\\&$1/;
    return $text;
}

# The lines of the section titled $title, without its heading: up to the next
# heading of the same or a higher level.
sub section {
    my ($title) = @_;
    for my $i (0 .. $#lines) {
        next unless $lines[$i] =~ /^(#+) (.*)$/ && $2 eq $title;
        my $level = length($1);
        my @body;
        my $code = 0;
        for my $line (@lines[$i + 1 .. $#lines]) {
            $code = !$code if $line =~ /^```/;
            last if !$code && $line =~ /^(#+) / && length($1) <= $level;
            push @body, $line;
        }
        return @body;
    }
    die "no section \"$title\" in $readme\n";
}

sub roff {
    my @out;
    my $code = 0;
    for my $line (@_) {
        if ($line =~ /^```/) {
            $code = !$code;
            push @out, $code ? ".PP\n.nf" : ".fi";
        } elsif ($code) {
            (my $verbatim = $line) =~ s/\\/\\e/g;
            $verbatim =~ s/^([.'])/\\&$1/;
            push @out, $verbatim;
        } elsif ($line =~ /^#+ (.*)$/) {
            push @out, ".SS " . inline($1);
        } elsif ($line =~ /^\|[-| :]+\|$/) {
            next;
        } elsif ($line =~ /^\|(.*)\|$/) {
            my @cells = map { s/^\s+|\s+$//gr } split(/(?<!\\)\|/, $1);
            my $first = shift @cells;
            push @out, ".TP", inline($first), inline(join(' \\(em ', grep { length } @cells));
        } elsif ($line =~ /^\s*- (.*)$/) {
            push @out, ".IP \\(bu 2", inline($1);
        } elsif ($line =~ /^\s*$/) {
            push @out, ".PP";
        } else {
            push @out, inline($line =~ s/^\s+//r);
        }
    }
    return @out;
}

open(my $out, '>', $output) or die "cannot write $output: $!\n";
for my $title (@titles) {
    print $out "[" . uc($title) . "]\n";
    print $out join("\n", roff(section($title))), "\n";
}
close($out) or die "cannot write $output: $!\n";
